// The confirmation: the keys read, the echo on the screen, the answer,
// and the prompt of the run sequence around it.
#include <algorithm>

#include "module_test.h"

namespace {

struct KeyCase {
    const char *what;
    std::vector<int> keys; // then no more keys
    char answer;
    std::string screen;
};

const KeyCase key_cases[] = {
    {"no key at all", {}, 'N', ""},
    {"y Enter", {'y', 13}, 'Y', "Y"},
    {"N Enter", {'N', 13}, 'N', "N"},
    {"x is ignored", {'x', 'y', 13}, 'Y', "Y"},
    {"Enter before a letter is ignored", {13, 'n', 13}, 'N', "N"},
    {"Backspace takes the letter back", {'n', 8, 'y', 13}, 'Y', "N\b \bY"},
    {"a second letter is ignored", {'y', 'n', 13}, 'Y', "Y"},
    {"a second letter is ignored, Y too", {'n', 'y', 13}, 'N', "N"},
    {"extended key, code not a letter", {0, 0x48, 0xE0, 0x50, 'y', 13}, 'Y', "Y"},
    {"extended key whose code is a letter", {0xE0, 'n', 13}, 'N', "N"},
    {"extended key while Enter is awaited", {'y', 0, 0x4B, 13}, 'Y', "Y"},
    {"keyboard gone after the letter", {'y'}, 'N', "Y"},
    {"keyboard gone after Backspace", {'y', 8}, 'N', "Y\b \b"},
};

class Prompt : public ModuleTest {};

TEST_F(Prompt, KeysDecideTheAnswerAndTheEcho)
{
    for (const KeyCase &c : key_cases) {
        SCOPED_TRACE(c.what);
        fresh();
        fake::queue_keys(c.keys);
        EXPECT_EQ(getYNans(), c.answer);
        EXPECT_EQ(fake::screen(), c.screen);
        EXPECT_EQ(out.str(), "\n");
    }
}

// A stop while a key is awaited voids what was typed before it: the key
// reader ends without an end of line, and the run shows the question again
// from its start and reads a fresh answer.
TEST_F(Prompt, AStopVoidsTheKeysTypedBeforeIt)
{
    const int STOP = CONTINUED_AFTER_STOP;
    const std::string ASK = "Delete \"TREE\" and all its subdirectories? (Y/N) ";
    struct {
        const char *what;
        std::vector<int> keys;
        std::string screen;
        bool removed;
    } const cases[] = {
        {"at the letter", {STOP, 'n', 13}, "N", false},
        {"at Enter after Y", {'y', STOP, 13, 'n', 13}, "YN", false},
        {"at Enter after N", {'n', STOP, 'y', 13}, "NY", true},
        {"after Backspace", {'y', 8, STOP, 13, 'n', 13}, "Y\b \bN", false},
        {"twice", {'y', STOP, 'y', STOP, 'n', 13}, "YYN", false},
        {"then no keyboard", {'y', STOP}, "Y", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        fake::add_dir("Tree");
        fake::queue_keys(c.keys);
        int stops = static_cast<int>(std::count(c.keys.begin(), c.keys.end(), STOP));
        std::string asked;
        for (int i = 0; i <= stops; i++)
            asked += ASK;
        EXPECT_EQ(run({"Tree"}), 0);
        EXPECT_EQ(out.str(), asked + (c.removed ? "\nDeleting TREE...\n" : "\n"));
        EXPECT_EQ(fake::screen(), c.screen);
        EXPECT_EQ(fake::listing(), c.removed ? "" : "Tree/\n");
    }
    fresh();
    fake::queue_keys({'y', STOP});
    EXPECT_EQ(getYNans(), ASK_AGAIN);
    EXPECT_EQ(out.str(), "");
}

// Each match of an argument is asked for on its own; the prompt shows
// also with /q, and no keyboard answers N to every one.
TEST_F(Prompt, EachMatchIsAskedForOnItsOwn)
{
    const std::string ASK1 = "Delete \"TOP\\A1\" and all its subdirectories? (Y/N) \n";
    const std::string ASK2 = "Delete \"TOP\\A2\" and all its subdirectories? (Y/N) \n";
    struct {
        std::vector<std::string> args;
        std::vector<int> keys;
        std::string out, screen, left;
    } const cases[] = {
        {{"Top\\A*"},
         {'n', 13, 'y', 13},
         ASK1 + ASK2 + "Deleting TOP\\A2...\n",
         "NY",
         "Top/\nTop/A1/\nTop/B/\n"},
        {{"/q", "Top\\A*"}, {'y', 13, 'y', 13}, ASK1 + ASK2, "YY", "Top/\nTop/B/\n"},
        {{"Top\\A*"}, {}, ASK1 + ASK2, "", "Top/\nTop/A1/\nTop/A2/\nTop/B/\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.screen);
        fresh();
        fake::add_dir("Top/A1");
        fake::add_dir("Top/A2");
        fake::add_dir("Top/B");
        fake::queue_keys(c.keys);
        EXPECT_EQ(run(c.args), 0);
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), "");
        EXPECT_EQ(fake::screen(), c.screen);
        EXPECT_EQ(fake::listing(), c.left);
    }
}

} // namespace
