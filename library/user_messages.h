// How the library tells the user of a problem. Both boxes are modal: they
// return only once the user has dismissed them.
#pragma once

#include <string>

namespace mozavin {

class UserMessages {
public:
    virtual ~UserMessages() = default;
    // Plain box: the text, no icon, one "OK" button, titled with the host
    // program's name.
    virtual void ShowMessage(const std::string& text) = 0;
    // Error box: the text, titled "Error", the error icon, one "OK" button.
    virtual void ShowError(const std::string& text) = 0;
};

// Title of the plain box: the executable's file name without its folder, cut
// at its first dot, every letter after the first in lower case.
std::string HostProgramTitle(const std::string& executablePath);

}  // namespace mozavin
