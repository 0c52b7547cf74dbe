// Made with mkdtemp under the system's temp folder.
#include "support/temp_folder.h"

#include <stdlib.h>

#include <string>

namespace tambri::test {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tambri-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr)
        m_path = pattern;
}

TempFolder::~TempFolder() {
    std::error_code error;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, error);
}

}  // namespace tambri::test
