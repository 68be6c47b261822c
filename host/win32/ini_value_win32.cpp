// GetPrivateProfileStringA's lookup of one value, for the tests that hold the shared INI
// reader to Windows' own. In a file of its own so that the updater, which reads whole
// sections, does not import the function.
#include <windows.h>

#include <vector>

#include "host/ini_file.h"
#include "host/win32/host_win32.h"

namespace tsj {

Text Win32Host::read_ini_value(const Text& file, const Text& section, const Text& key,
                               const Text& default_value) {
    const Text file_name = skip_leading_blanks(file), section_name = skip_leading_blanks(section),
               key_name = skip_leading_blanks(key);
    if (file_name.empty() || section_name.empty() || key_name.empty()) return Text();
    std::vector<char> value(kIniValueLimit + 1, '\0');
    DWORD length =
        GetPrivateProfileStringA(section_name.c_str(), key_name.c_str(), default_value.c_str(),
                                 value.data(), static_cast<DWORD>(value.size()), file_name.c_str());
    return Text(value.data(), length);
}

}  // namespace tsj
