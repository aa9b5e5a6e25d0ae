#include <iostream>

#include "razedir.h"

int main(int argc, char *argv[])
{
    // Every line is flushed where it is written; the streams need no
    // lock-step with C stdio.
    std::ios::sync_with_stdio(false);
    host_settings();
    return razedir_main(argc, argv);
}
