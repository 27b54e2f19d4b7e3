#pragma once

#include <zip.h>

#include <string>

namespace Kelvara {

// libzip's text for one of its error codes.
inline std::string LibzipErrorText(int Code) {
    zip_error_t Error;
    zip_error_init_with_code(&Error, Code);
    std::string Text = zip_error_strerror(&Error);
    zip_error_fini(&Error);
    return Text;
}

} // namespace Kelvara
