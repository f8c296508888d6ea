#pragma once

#include <string>

namespace kiv::test {

// A fresh folder, removed with everything in it on destruction: under the
// system's temporary folder, or under `parent` (made when missing) with a
// name that starts with `prefix`.
class TempDir {
public:
    TempDir();
    TempDir(const std::string& parent, const std::string& prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace kiv::test
