// A directory of the test's own, removed with everything in it at the end.
#ifndef TESTS_SUPPORT_TEMP_DIR_H
#define TESTS_SUPPORT_TEMP_DIR_H

#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // Writes content to name inside the directory and returns the full path.
    std::string write(const std::string &name, const std::string &content) const;

private:
    std::string path_;
};

// Writes content to path, replacing what was there.
void writeFile(const std::string &path, const std::string &content);

// The whole content of path; empty when it cannot be read.
std::string readText(const std::string &path);

#endif
