// SPDX-License-Identifier: MIT
#include "library/user_messages.h"

#include <cctype>

namespace mozavin {

// Makes a title from the executable's path: the file name up to its first dot, all but the first
// character lower-cased, so /opt/MyTool.v2.bin gives Mytool.
std::string HostProgramTitle(const std::string& executablePath) {
    const std::size_t folderEnd = executablePath.find_last_of("/\\");
    std::string name = folderEnd == std::string::npos ? executablePath : executablePath.substr(folderEnd + 1);
    name = name.substr(0, name.find('.'));
    for (std::size_t i = 1; i < name.size(); ++i) {
        name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    }
    return name;
}

}  // namespace mozavin
