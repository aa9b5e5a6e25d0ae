#!/usr/bin/env bash
# The bash completion of razedir: loads the script given as $1 and checks
# what it offers for words typed in a small tree, as bash would replace
# them on the line (after the colon of C:, after an open quote).
set -u
# shellcheck source=/dev/null
source "$1" || exit 1
complete -p razedir >/dev/null || { echo "no completion for razedir"; exit 1; }

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cd "$tree" || exit 1
mkdir -p build/obj bin 'my dir' .hidden
touch build.log build/obj/notes
ln -s build buildlink

failures=0
# Completes the line "razedir $1" with the cursor at its end and compares
# the offers, sorted and joined with |, with $2.
check()
{
    local COMP_LINE="razedir $1" COMP_POINT COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _razedir
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')
    if [[ $got != "$2" ]]; then
        printf 'razedir %s<TAB>: offered "%s", expected "%s"\n' "$1" "$got" "$2"
        failures=$((failures + 1))
    fi
}

abs=${tree//\//\\}  # the tree's path with backslashes

# Switches: each letter after / or -, in the case the word shows.
check '/' '/F|/H|/Q|/V|/Y'
check '-' '-f|-h|-q|-v|-y'
check '-q' '-q'
check '/Q' '/Q'
check '-x' ''
check '/y C:b' 'bin/|build/'

# Directories only: no file, no symbolic link, no dot name unless asked.
check '' 'bin/|build/|my\ dir/'
check 'bu' 'build/'
check '.' '.hidden/'
check 'build/obj/' ''
check 'C:b*' ''

# The program's path syntax: a drive, backslashes, quoting as typed.
check 'C:' 'bin/|build/|my\ dir/'
check 'c:bu' 'build/'
check 'C:build\\o' 'build\\obj\\'
check "'C:build\\o" 'C:build\obj\'
check '"C:build\o' 'C:build\obj\\'
check "'C:${abs}\\my" "C:${abs}\\my dir\\"
check "C:${abs//\\/\\\\}\\\\bu" "${abs//\\/\\\\}\\\\build\\\\"

if ((failures)); then
    echo "$failures completion(s) wrong"
    exit 1
fi
echo "all completions as expected"
