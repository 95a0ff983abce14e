/*
 * Runs a function with fd 1 pointed at a temporary file, then restores it and returns what the
 * file holds.
 */
#include "support/capture_stdout.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

std::string captureStdout(const std::function<void()> &body)
{
    // Both flushes come before a dup2, so that buffered text goes where fd 1 pointed when it was
    // written.
    std::fflush(stdout);
    FILE *sink = std::tmpfile();
    if (sink == nullptr)
        throw std::runtime_error("tmpfile failed");
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(sink), STDOUT_FILENO);
    body();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string text;
    std::rewind(sink);
    for (int c; (c = std::fgetc(sink)) != EOF;)
        text.push_back(static_cast<char>(c));
    std::fclose(sink);
    return text;
}
