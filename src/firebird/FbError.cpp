/*
 * Holds the error text along with the status vector's first ISC code, its SQLCODE and all of its
 * codes; HasCode scans those codes linearly.
 */
#include "FbError.h"

#include <algorithm>

namespace Kelvara {

EFirebirdError::EFirebirdError(const std::string& Message, long ErrorCode, long SqlCode, std::vector<long> Codes)
    : std::runtime_error(Message), ErrorCode_(ErrorCode), SqlCode_(SqlCode), Codes_(std::move(Codes)) {}

bool EFirebirdError::HasCode(long Code) const {
    return std::find(Codes_.begin(), Codes_.end(), Code) != Codes_.end();
}

} // namespace Kelvara
