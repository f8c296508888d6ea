#include "TempDir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace kiv::test {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path().string(), "kiv-test") {}

TempDir::TempDir(const std::string& parent, const std::string& prefix) {
    std::filesystem::create_directories(parent);
    std::string tmpl = (std::filesystem::path(parent) / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a folder under " + parent);
    m_path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

}  // namespace kiv::test
