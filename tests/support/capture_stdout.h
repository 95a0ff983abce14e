// What a piece of code writes to standard output (through stdio or fd 1).
#ifndef TESTS_SUPPORT_CAPTURE_STDOUT_H
#define TESTS_SUPPORT_CAPTURE_STDOUT_H

#include <functional>
#include <string>

std::string captureStdout(const std::function<void()> &body);

#endif
