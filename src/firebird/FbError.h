#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace Kelvara {

// The one error of the Firebird layer. Text is what the client library and the server say (every line of the
// status vector, joined with "\n"), or the layer's own Russian message. No status vector leaves the layer.
class EFirebirdError : public std::runtime_error {
public:
    explicit EFirebirdError(const std::string& Message, long ErrorCode = 0, long SqlCode = 0,
                            std::vector<long> Codes = {});

    // First ISC code of the status vector (status[1]); 0 for errors raised by the layer itself.
    long ErrorCode() const { return ErrorCode_; }
    // SQLCODE of the status vector (isc_sqlcode); 0 for errors raised by the layer itself.
    long SqlCode() const { return SqlCode_; }
    // Every ISC code (isc_arg_gds items) of the status vector, in order; lets a caller recognise one error.
    const std::vector<long>& Codes() const { return Codes_; }
    bool HasCode(long Code) const;

private:
    long ErrorCode_;
    long SqlCode_;
    std::vector<long> Codes_;
};

} // namespace Kelvara
