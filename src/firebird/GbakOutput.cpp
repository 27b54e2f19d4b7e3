#include "GbakOutput.h"

#include "TextUtils.h"

#include <algorithm>
#include <string_view>

namespace Kelvara {

namespace {

struct TGbakMessage {
    int Number;
    bool Progress;         // written only for verbose output
    std::string_view Text; // as in the message file; "@1", "@2" stand for the inserted values
};

// The messages of a restore that this program needs to recognise, with their English texts (the only texts the
// server's message file has).
constexpr TGbakMessage Messages[] = {
    {57, true, "adding file @1, starting at page @2"},
    {61, true, "\t\tbackup file is compressed"},
    {68, true, "committing metadata"},
    {70, true, "committing secondary files"},
    {71, true, "creating index @1"},
    {72, true, "committing data for table @1"},
    {74, true, "created database @1, page_size @2 bytes"},
    {75, true, "creating file @1"},
    {76, true, "creating indexes"},
    {GbakFinishing, true, "finishing, closing, and going home"},
    {100, true, "opened file @1"},
    {107, true, "   @1 records restored"},
    {115, true, "    restoring column @1"},
    {116, true, "    restoring file @1"},
    {117, true, "    restoring filter @1"},
    {118, true, "restoring function @1"},
    {119, true, "    restoring argument for function @1"},
    {120, true, "     restoring gen id value of: @1"},
    {121, true, "restoring domain @1"},
    {122, true, "    restoring index @1"},
    {123, true, "    restoring privilege for user @1"},
    {124, true, "restoring data for table @1"},
    {125, true, "restoring security class @1"},
    {126, true, "    restoring trigger @1"},
    {127, true, "    restoring trigger message for @1"},
    {128, true, "    restoring type @1 for column @2"},
    {129, true, "started transaction"},
    {133, true, "transportable backup -- data in XDR format"},
    {167, true, "restoring table @1"},
    {170, true, "committing metadata for table @1"},
    {185, true, "restoring generator @1 value: @2"},
    {195, true, "restoring stored procedure @1"},
    {196, true, "    restoring parameter @1 for stored procedure"},
    {199, true, "restoring exception @1"},
    {GbakNotOnline, false, "Database is not online due to failure to activate one or more indices."},
    {GbakRunGfixOnline, false, "Run gfix -online to bring database online without active indices."},
    {251, true, "    restoring SQL role: @1"},
    {261, true, "Starting with volume #@1, \"@2\""},
    {285, true, "    activating and creating deferred index @1"},
    {298, true, "    restoring map for @1"},
    {301, true, "restoring names mapping"},
    {337, true, "restoring package @1"},
    {349, true, "backup version is @1"},
    {350, true, "adjusting system generators"},
    {357, true, "fixing views dbkey length"},
    {358, true, "updating ownership of packages, procedures and tables"},
    {359, true, "adding missing privileges"},
    {GbakOnlineFlags, true, "adjusting the ONLINE and FORCED WRITES flags"},
    {393, true, "    restoring database create grant for @1"},
    {394, true, "restoring database create grants"},
};

constexpr int GbakFacility = 12;
constexpr int GbakPrefix = 169; // "gbak:"
constexpr std::string_view FormattedPrefix = "gbak:";
constexpr std::string_view Unformatted = "can't format message ";

// Text against a message text whose "@n" stand for any run of characters.
bool Matches(std::string_view Text, std::string_view Pattern) {
    size_t T = 0, P = 0;
    size_t StarP = std::string_view::npos, StarT = 0;
    while (T < Text.size()) {
        if (P + 1 < Pattern.size() && Pattern[P] == '@' && Pattern[P + 1] >= '1' && Pattern[P + 1] <= '9') {
            StarP = P += 2;
            StarT = T;
        } else if (P < Pattern.size() && Pattern[P] == Text[T]) {
            ++P;
            ++T;
        } else if (StarP != std::string_view::npos) {
            P = StarP;
            T = ++StarT;
        } else {
            return false;
        }
    }
    while (P + 1 < Pattern.size() && Pattern[P] == '@' && Pattern[P + 1] >= '1' && Pattern[P + 1] <= '9')
        P += 2;
    return P == Pattern.size();
}

// "can't format message {facility}:{number} -- " at the start of Text: the number, and Text moved past it;
// -1 when Text does not start so.
int TakeUnformatted(std::string_view& Text) {
    if (Text.substr(0, Unformatted.size()) != Unformatted)
        return -1;
    std::string_view Rest = Text.substr(Unformatted.size());
    int Values[2] = {0, 0};
    for (int Part = 0; Part < 2; ++Part) {
        size_t Digits = 0;
        while (Digits < Rest.size() && Digits < 6 && Rest[Digits] >= '0' && Rest[Digits] <= '9')
            Values[Part] = Values[Part] * 10 + (Rest[Digits++] - '0');
        if (Digits == 0)
            return -1;
        Rest.remove_prefix(Digits);
        const std::string_view Separator = Part == 0 ? ":" : " -- ";
        if (Rest.substr(0, Separator.size()) != Separator)
            return -1;
        Rest.remove_prefix(Separator.size());
    }
    if (Values[0] != GbakFacility)
        return -1;
    Text = Rest;
    return Values[1];
}

// Moves Text past the reason of an unformatted message: "message text not found", "message file {name} not
// found" or "message system code {number}".
void SkipReason(std::string_view& Text) {
    constexpr std::string_view NotFound = "message text not found";
    constexpr std::string_view File = "message file ";
    constexpr std::string_view FileEnd = " not found";
    constexpr std::string_view Code = "message system code ";
    if (Text.substr(0, NotFound.size()) == NotFound) {
        Text.remove_prefix(NotFound.size());
    } else if (Text.substr(0, Code.size()) == Code) {
        Text.remove_prefix(Code.size());
        if (!Text.empty() && Text.front() == '-')
            Text.remove_prefix(1);
        while (!Text.empty() && Text.front() >= '0' && Text.front() <= '9')
            Text.remove_prefix(1);
    } else if (const size_t End = Text.find(FileEnd);
               Text.substr(0, File.size()) == File && End != std::string_view::npos) {
        Text.remove_prefix(End + FileEnd.size());
    } else if (const size_t Next = Text.find(Unformatted); Next != std::string_view::npos) {
        Text.remove_prefix(Next);
    }
}

} // namespace

int GbakMessageNumber(const std::string& Line) {
    std::string_view Text = Line;
    if (Text.substr(0, FormattedPrefix.size()) == FormattedPrefix) {
        Text.remove_prefix(FormattedPrefix.size());
    } else {
        // The unformatted prefix is followed by its reason and then, without a break, by the message itself, which
        // may well be formatted: a server under load sometimes fails to read one message and not the next.
        if (TakeUnformatted(Text) != GbakPrefix)
            return 0;
        SkipReason(Text);
    }
    std::string_view Rest = Text;
    if (const int Number = TakeUnformatted(Rest); Number >= 0)
        return Number == GbakPrefix ? 0 : Number;
    // Texts without inserted values first: "creating indexes" is not "creating index @1" with "es" inserted.
    const std::string_view Trimmed = TrimBlanks(Text);
    for (const bool WithValues : {false, true})
        for (const TGbakMessage& Message : Messages)
            if ((Message.Text.find('@') != std::string_view::npos) == WithValues &&
                Matches(Trimmed, TrimBlanks(Message.Text)))
                return Message.Number;
    return 0;
}

bool IsRestoreProgressMessage(int Number) {
    return std::any_of(std::begin(Messages), std::end(Messages),
                       [Number](const TGbakMessage& Message) { return Message.Number == Number && Message.Progress; });
}

bool TRestoreOutcome::Take(const std::string& Line) {
    const int Number = GbakMessageNumber(Line);
    if (Number == GbakFinishing)
        Finished_ = true;
    else if (Number == GbakOnlineFlags)
        OnlineFlags_ = Finished_;
    else if (Number == GbakNotOnline)
        NotOnline_ = true;
    return IsRestoreProgressMessage(Number);
}

} // namespace Kelvara
