/*
 * Splits an isql script into classified statements for the script runner. ParseScript drives a
 * TScanner over the text: it skips blanks and comments between statements, then steps over quoted
 * text until it finds the current terminator. Each piece is trimmed and handed to Classify, which
 * reads its first tokens with LeadingTokens and checks COMMIT and ROLLBACK forms before the Rules
 * table through Matches. The terminator is state shared by ParseScript and Classify, so a SET TERM
 * changes it for every statement after it. Parsing stops at the first EXIT or QUIT, or at text
 * left open at the end.
 */
#include "ScriptParser.h"

#include <cctype>
#include <string>

namespace Kelvara {

namespace {

using Action = TIsqlCommandAction;

// Administrators feed the runner scripts written for isql, often extracted by "isql -x" or kept from years of
// upgrades; the table says what becomes of every command that isql answers itself instead of the server.
// The runner works on the one database the user chose, in the program's transaction, and shows no query output, so
// whatever would switch databases, touch other files or the operating system, or needs a screen is refused,
// while display settings are harmless to ignore.
constexpr TIsqlCommandRule Rules[] = {
    {"SET TERMINATOR", 4, Action::Applied, "",
     "changes the statement terminator; any text without blanks, -, *, /, ' and \""},
    {"SET AUTODDL", 4, Action::Applied, "",
     "ON commits every DDL statement as soon as it has run (the default), OFF leaves it in the transaction, "
     "no argument toggles"},
    {"SET SQL DIALECT", 0, Action::Applied, "",
     "the statements after it are prepared in that dialect (1, 2 or 3); the connection's dialect is restored when "
     "the run ends"},
    {"SET TRANSACTION", 0, Action::Applied, "",
     "commits the work before it, then starts the transaction it describes; the transactions after that one have "
     "the default parameters again"},
    {"EXIT", 0, Action::EndsRun, "", "commits the transaction and ends the run; nothing after it runs"},
    {"QUIT", 0, Action::EndsRun, "", "rolls the transaction back and ends the run; nothing after it runs"},
    {"SET TIME ZONE", 0, Action::Server, "", "SQL of newer servers, not the isql setting SET TIME"},
    {"SET NAMES", 0, Action::Skipped, "", "the character set is the one chosen for the connection"},
    {"SET ECHO", 0, Action::Skipped, "", "display setting"},
    {"SET LIST", 0, Action::Skipped, "", "display setting"},
    {"SET COUNT", 0, Action::Skipped, "", "display setting"},
    {"SET STATS", 4, Action::Skipped, "", "display setting"},
    {"SET PLAN", 0, Action::Skipped, "", "display setting"},
    {"SET PLANONLY", 0, Action::Skipped, "", "display setting"},
    {"SET EXPLAIN", 0, Action::Skipped, "", "display setting"},
    {"SET HEADING", 0, Action::Skipped, "", "display setting"},
    {"SET WIDTH", 0, Action::Skipped, "", "display setting"},
    {"SET TIME", 0, Action::Skipped, "", "display setting"},
    {"SET BLOBDISPLAY", 4, Action::Skipped, "", "display setting"},
    {"SET ROWCOUNT", 0, Action::Skipped, "", "display setting"},
    {"SET MAXROWS", 0, Action::Skipped, "", "display setting"},
    {"SET SQLDA_DISPLAY", 0, Action::Skipped, "", "display setting"},
    {"SET EXEC_PATH_DISPLAY", 0, Action::Skipped, "", "display setting"},
    {"SET PER_TABLE_STATS", 0, Action::Skipped, "", "display setting"},
    {"SET WARNINGS", 7, Action::Skipped, "", "display setting"},
    {"SET WNG", 0, Action::Skipped, "", "display setting"},
    {"SET KEEP_TRAN_PARAMS", 0, Action::Skipped, "", "the runner always uses its own transaction"},
    {"SET LOCAL_TIMEOUT", 0, Action::Skipped, "", "isql session setting"},
    {"SET BAIL", 0, Action::Skipped, "", "the run always goes on after a failing statement"},
    {"HELP", 0, Action::Skipped, "", "prints isql's help"},
    {"?", 0, Action::Skipped, "", "prints isql's help"},
    {"CONNECT", 0, Action::Reported,
     "Команда CONNECT не выполняется: скрипт работает только с базой данных, выбранной в программе.",
     "the script runs on the database chosen in the program and never switches to another"},
    {"CREATE DATABASE", 0, Action::Reported,
     "Команда CREATE DATABASE не выполняется: скрипт работает только с базой данных, выбранной в программе.",
     "the script runs on the database chosen in the program and never switches to another"},
    {"CREATE SCHEMA", 0, Action::Reported,
     "Команда CREATE SCHEMA не выполняется: скрипт работает только с базой данных, выбранной в программе.",
     "isql's other name for CREATE DATABASE"},
    {"DROP DATABASE", 0, Action::Reported, "Команда DROP DATABASE не выполняется: скрипт не удаляет базу данных.",
     "a script never deletes the database"},
    {"SET BULK_INSERT", 0, Action::Reported,
     "Команда SET BULK_INSERT есть только в isql: данные для неё программа не читает.",
     "isql's data-loading mode; its data lines would otherwise run as statements"},
    {"SHOW", 0, Action::Reported, "Команда SHOW есть только в isql: её результат негде показать.",
     "its output exists only on isql's screen"},
    {"INPUT", 2, Action::Reported, "Команда INPUT не выполняется: скрипт не читает другие файлы.",
     "a script does not pull in other files"},
    {"OUTPUT", 3, Action::Reported, "Команда OUTPUT не выполняется: скрипт не записывает файлы.",
     "a script writes no files"},
    {"BLOBDUMP", 0, Action::Reported, "Команда BLOBDUMP не выполняется: скрипт не записывает файлы.",
     "a script writes no files"},
    {"BLOBVIEW", 0, Action::Reported, "Команда BLOBVIEW есть только в интерактивном isql.", "needs isql's editor"},
    {"EDIT", 0, Action::Reported, "Команда EDIT есть только в интерактивном isql.", "needs isql's editor"},
    {"SHELL", 0, Action::Reported, "Команды операционной системы из скрипта не выполняются.",
     "a script never runs operating system commands"},
    {"!", 0, Action::Reported, "Команды операционной системы из скрипта не выполняются.",
     "a script never runs operating system commands"},
};

// The six ASCII whitespace characters; a byte of a UTF-8 sequence is never blank, so non-ASCII
// text is never split here.
bool IsBlank(char C) {
    return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f' || C == '\v';
}

// Bytes of UTF-8 sequences count as word characters so that a q-string is never seen inside a name.
bool IsWordChar(char C) {
    // The cast comes first because std::isalnum is undefined for negative values, which bytes of
    // 0x80 and up have where char is signed.
    const auto U = static_cast<unsigned char>(C);
    return std::isalnum(U) || C == '_' || C == '$' || U >= 0x80;
}

// Copies Text and upper-cases it byte by byte, so keyword comparisons against the upper-case rule
// words ignore case.
std::string Upper(std::string_view Text) {
    std::string Result(Text);
    for (char& C : Result)
        C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    return Result;
}

// Drops only trailing blanks; ParseScript has already skipped the leading ones before a statement
// starts.
std::string_view TrimRight(std::string_view Text) {
    while (!Text.empty() && IsBlank(Text.back()))
        Text.remove_suffix(1);
    return Text;
}

// What SkipQuoted found still open at the end of the text. A "--" comment never ends open, since
// either a line end or the text end closes it.
enum class TOpenKind { None, String, Identifier, Comment };

// Walks the script and keeps the line count; every kind of line end counts once.
class TScanner {
public:
    explicit TScanner(std::string_view Text) : Text_(Text) {}

    bool AtEnd() const { return Pos_ >= Text_.size(); }
    size_t Pos() const { return Pos_; }
    int Line() const { return Line_; }
    // Returns '\0' past the end, so a look at the next character needs no bounds test of its own.
    char Peek(size_t Ahead = 0) const { return Pos_ + Ahead < Text_.size() ? Text_[Pos_ + Ahead] : '\0'; }
    // substr clips at the end of the text, so near the end a longer What simply does not match.
    bool LookingAt(std::string_view What) const { return Text_.substr(Pos_, What.size()) == What; }

    // Stops at the end even when Count asks for more, so callers may step over a two-character
    // closer that is not there.
    void Advance(size_t Count = 1) {
        for (; Count > 0 && !AtEnd(); --Count) {
            const char C = Text_[Pos_++];
            // In "a\r\nb" the CR is not counted because an LF follows, and the LF raises Line_
            // from 1 to 2.
            if (C == '\n' || (C == '\r' && Peek() != '\n'))
                ++Line_;
        }
    }

    // When a comment, string, quoted identifier or q-string starts here, steps over it and returns true.
    // Open tells what was still open when the text ended, OpenLine where it began.
    bool SkipQuoted(TOpenKind& Open, int& OpenLine) {
        // Reset first, so a caller sees None for anything that closed, and OpenLine is the line
        // the construct starts on.
        Open = TOpenKind::None;
        OpenLine = Line_;
        // A line comment stops before its line end, leaving that for the caller to treat as a
        // blank and for Advance to count.
        if (LookingAt("--")) {
            while (!AtEnd() && Peek() != '\n' && Peek() != '\r')
                Advance();
            return true;
        }
        if (LookingAt("/*")) {
            Advance(2);
            while (!AtEnd() && !LookingAt("*/"))
                Advance();
            if (AtEnd())
                Open = TOpenKind::Comment;
            Advance(2);
            return true;
        }
        const char C = Peek();
        if (C == '\'' || C == '"') {
            Advance();
            for (;;) {
                if (AtEnd()) {
                    Open = C == '\'' ? TOpenKind::String : TOpenKind::Identifier;
                    break;
                }
                // A doubled quote belongs to the text and does not close it: 'it''s' is one
                // literal.
                if (Peek() == C && Peek(1) == C) {
                    Advance(2);
                    continue;
                }
                const bool Closing = Peek() == C;
                Advance();
                if (Closing)
                    break;
            }
            return true;
        }
        // Needs both the q and a following quote; at offset 0 there is no previous character to
        // check.
        if ((C == 'q' || C == 'Q') && Peek(1) == '\'' && (Pos_ == 0 || !IsWordChar(Text_[Pos_ - 1]))) {
            Advance(2);
            // A script ending right after q' has no delimiter to read, so the string counts as
            // open.
            if (AtEnd()) {
                Open = TOpenKind::String;
                return true;
            }
            const char Opening = Peek();
            // Bracket openers close with their partner, and any other character closes with
            // itself; the q-string ends only at that closer followed by a quote. Example:
            // q'{it's}' ends only after "}'", so the inner quote does not end it.
            const char Closing = Opening == '('   ? ')'
                                 : Opening == '[' ? ']'
                                 : Opening == '{' ? '}'
                                 : Opening == '<' ? '>'
                                                  : Opening;
            Advance();
            while (!AtEnd() && !(Peek() == Closing && Peek(1) == '\''))
                Advance();
            if (AtEnd())
                Open = TOpenKind::String;
            Advance(2);
            return true;
        }
        return false;
    }

private:
    // Only a view: the text it points into must outlive the scanner.
    std::string_view Text_;
    size_t Pos_ = 0;
    // 1-based, like TScriptStatement::Line and the line named in open-construct messages.
    int Line_ = 1;
};

// Names the line where the open construct began; it gives an empty string for None, which callers
// never pass because they check Open first.
std::string OpenMessage(TOpenKind Open, int OpenLine) {
    const std::string Where = std::to_string(OpenLine);
    switch (Open) {
    case TOpenKind::String:
        return "Строковая константа, начатая в строке номер " + Where + ", не закрыта до конца скрипта.";
    case TOpenKind::Identifier:
        return "Идентификатор в двойных кавычках, начатый в строке номер " + Where + ", не закрыт до конца скрипта.";
    case TOpenKind::Comment:
        return "Комментарий /* */, начатый в строке номер " + Where + ", не закрыт до конца скрипта.";
    case TOpenKind::None:
        break;
    }
    return {};
}

struct TToken {
    std::string Upper; // words upper case; quoted texts and punctuation as written
    size_t End = 0;    // offset just after the token
};

// The first Max tokens of a statement that holds nothing left open: words, quoted texts, single other characters;
// comments are left out.
std::vector<TToken> LeadingTokens(std::string_view Text, size_t Max) {
    std::vector<TToken> Tokens;
    TScanner Scanner(Text);
    // Stops once Max tokens are collected, so only the head of a long statement is scanned.
    while (!Scanner.AtEnd() && Tokens.size() < Max) {
        const size_t Start = Scanner.Pos();
        TOpenKind Open;
        int OpenLine;
        if (IsBlank(Scanner.Peek())) {
            Scanner.Advance();
        } else if (Scanner.SkipQuoted(Open, OpenLine)) {
            // SkipQuoted also steps over comments, which start with - or /, while strings, quoted
            // identifiers and q-strings start with a quote or q; only the latter become tokens,
            // kept as written.
            if (Text[Start] != '-' && Text[Start] != '/')
                Tokens.push_back({std::string(Text.substr(Start, Scanner.Pos() - Start)), Scanner.Pos()});
        } else if (IsWordChar(Scanner.Peek())) {
            while (!Scanner.AtEnd() && IsWordChar(Scanner.Peek()))
                Scanner.Advance();
            // A number such as 3 is a word token too, which is how SET SQL DIALECT reads its
            // argument.
            Tokens.push_back({Upper(Text.substr(Start, Scanner.Pos() - Start)), Scanner.Pos()});
        } else {
            // Any other character, such as ?, ! or ^, is a token of its own.
            Scanner.Advance();
            Tokens.push_back({std::string(1, Text[Start]), Scanner.Pos()});
        }
    }
    return Tokens;
}

// True when Tokens begin with the rule's words; the last word may be shortened down to MinLength letters.
bool Matches(const TIsqlCommandRule& Rule, const std::vector<TToken>& Tokens) {
    std::string_view Words(Rule.Words);
    size_t Index = 0;
    for (;;) {
        const size_t Blank = Words.find(' ');
        const std::string_view Word = Words.substr(0, Blank);
        // A statement with fewer tokens than the rule has words never matches.
        if (Index >= Tokens.size())
            return false;
        const std::string& Token = Tokens[Index].Upper;
        if (Blank == std::string_view::npos) {
            // Only the last word may be shortened. Example: SET STATS has MinLength 4, so STAT and
            // STATS match, but STA (too short) and STATSX (longer than the word) do not; with
            // MinLength 0 only the whole word matches.
            const size_t Least = Rule.MinLength > 0 ? static_cast<size_t>(Rule.MinLength) : Word.size();
            return Token.size() >= Least && Token.size() <= Word.size() && Word.substr(0, Token.size()) == Token;
        }
        if (Token != Word)
            return false;
        Words.remove_prefix(Blank + 1);
        ++Index;
    }
}

// Error replaces whatever kind the statement had; its text stays, so the runner can show it.
void MakeError(TScriptStatement& Statement, std::string Message) {
    Statement.Kind = TScriptStatementKind::Error;
    Statement.Message = std::move(Message);
}

// SET TERM: the new terminator is the first blank-free text after the keyword; isql ignores what follows it.
void ApplySetTerm(TScriptStatement& Statement, const TToken& Keyword, std::string& Terminator, bool& Consumed) {
    // Keyword.End is the offset just after TERM or its longer spelling. Example: for "SET TERM ^"
    // (the old ; already cut off), Rest is " ^" and the new terminator is "^".
    std::string_view Rest = std::string_view(Statement.Text).substr(Keyword.End);
    while (!Rest.empty() && IsBlank(Rest.front()))
        Rest.remove_prefix(1);
    size_t Length = 0;
    while (Length < Rest.size() && !IsBlank(Rest[Length]))
        ++Length;
    const std::string_view NewTerminator = Rest.substr(0, Length);
    if (NewTerminator.empty())
        return MakeError(Statement, "Не указан новый терминатор в команде SET TERM.");
    // On a bad or missing terminator, the statement becomes an Error and the old terminator stays
    // in force.
    if (NewTerminator.find_first_of("-*/'\"") != std::string_view::npos)
        return MakeError(Statement, "Недопустимый терминатор \"" + std::string(NewTerminator) +
                                        "\" в команде SET TERM: в нём не может быть символов - * / ' \".");
    Terminator = NewTerminator;
    Consumed = true;
}

// Decides the kind of a statement; returns false when the parser consumed it (SET TERM).
bool Classify(TScriptStatement& Statement, std::string& Terminator) {
    // Eight tokens are more than any form below needs, so an extra token after a complete form is
    // still seen.
    const std::vector<TToken> Tokens = LeadingTokens(Statement.Text, 8);
    auto Word = [&](size_t Index) { return Index < Tokens.size() ? Tokens[Index].Upper : std::string(); };

    if (Word(0) == "COMMIT" || Word(0) == "ROLLBACK") {
        const bool IsCommit = Word(0) == "COMMIT";
        size_t Next = Word(1) == "WORK" ? 2 : 1;
        bool Retain = false;
        if (Word(Next) == "RETAIN") {
            Retain = true;
            ++Next;
            if (IsCommit && Word(Next) == "SNAPSHOT")
                ++Next;
        }
        // Only when every token was used does the statement become Commit or Rollback. Example:
        // ROLLBACK TO SAVEPOINT S1 leaves Next at 1 against 4 tokens, so it stays Sql; COMMIT WORK
        // RETAIN reaches Next 3 with 3 tokens and sets Retain.
        if (Next == Tokens.size()) {
            Statement.Kind = IsCommit ? TScriptStatementKind::Commit : TScriptStatementKind::Rollback;
            Statement.Retain = Retain;
        }
        // True either way: a statement that starts with COMMIT or ROLLBACK never reaches the rule
        // table.
        return true;
    }

    // Rules are tried in table order, and the first match wins. Only leading tokens are compared,
    // so SET TIME ZONE must stay ahead of SET TIME, which would match it as well.
    for (const TIsqlCommandRule& Rule : Rules) {
        if (!Matches(Rule, Tokens))
            continue;
        const std::string_view Words(Rule.Words);
        switch (Rule.Action) {
        case Action::Server:
            return true;
        case Action::Skipped:
            Statement.Kind = TScriptStatementKind::Skipped;
            return true;
        case Action::Reported:
            MakeError(Statement, Rule.Message);
            return true;
        case Action::EndsRun:
            Statement.Kind = TScriptStatementKind::Quit;
            // EXIT and QUIT share the EndsRun action; only the rule's words tell them apart.
            Statement.CommitOnQuit = Words == "EXIT";
            return true;
        case Action::Applied:
            break;
        }
        if (Words == "SET TERMINATOR") {
            bool Consumed = false;
            // Tokens[1] exists because the rule just matched two words.
            ApplySetTerm(Statement, Tokens[1], Terminator, Consumed);
            // False only when the terminator changed, so the parser drops the statement; a bad SET
            // TERM is kept as an Error statement.
            return !Consumed;
        }
        if (Words == "SET AUTODDL") {
            Statement.Kind = TScriptStatementKind::SetAutoDDL;
            // Two tokens is the bare command, even in its shortened form SET AUTO, and toggles;
            // three must end in ON or OFF, and anything else is an Error.
            if (Tokens.size() == 2)
                Statement.AutoDDL = TAutoDDLSwitch::Toggle;
            else if (Tokens.size() == 3 && (Word(2) == "ON" || Word(2) == "OFF"))
                Statement.AutoDDL = Word(2) == "ON" ? TAutoDDLSwitch::On : TAutoDDLSwitch::Off;
            else
                MakeError(Statement, "Неверная команда SET AUTODDL: ожидается ON или OFF.");
            return true;
        }
        if (Words == "SET TRANSACTION") {
            Statement.Kind = TScriptStatementKind::SetTransaction;
            return true;
        }
        if (Words == "SET SQL DIALECT") {
            // Exactly four tokens with a one-digit dialect; Word(3)[0] - '0' turns "3" into 3.
            if (Tokens.size() == 4 && (Word(3) == "1" || Word(3) == "2" || Word(3) == "3")) {
                Statement.Kind = TScriptStatementKind::SetSqlDialect;
                Statement.Dialect = Word(3)[0] - '0';
            } else {
                MakeError(Statement, "Неверная команда SET SQL DIALECT: ожидается диалект 1, 2 или 3.");
            }
            return true;
        }
    }
    // No rule matched, so the kind stays Sql and the statement goes to the server.
    return true;
}

} // namespace

// The span views the static table, so it stays valid for the whole program.
std::span<const TIsqlCommandRule> IsqlCommandRules() {
    return Rules;
}

std::vector<TScriptStatement> ParseScript(std::string_view Script) {
    std::vector<TScriptStatement> Statements;
    TScanner Scanner(Script);
    if (Script.substr(0, 3) == "\xEF\xBB\xBF")
        Scanner.Advance(3);
    // Every script starts with ';'; only a SET TERM applied in Classify changes it.
    std::string Terminator = ";";

    // Text left open makes the whole rest of the script one Error statement, and parsing ends
    // there.
    auto AddOpenError = [&](size_t Start, int Line, TOpenKind Open, int OpenLine) {
        TScriptStatement Statement;
        Statement.Text = TrimRight(Script.substr(Start));
        Statement.Line = Line;
        MakeError(Statement, OpenMessage(Open, OpenLine));
        Statements.push_back(std::move(Statement));
    };

    for (;;) {
        TOpenKind Open = TOpenKind::None;
        int OpenLine = 0;
        // Blanks and comments between statements belong to none of them.
        while (!Scanner.AtEnd()) {
            const size_t Start = Scanner.Pos();
            if (IsBlank(Scanner.Peek())) {
                Scanner.Advance();
            } else if ((Scanner.LookingAt("--") || Scanner.LookingAt("/*")) && Scanner.SkipQuoted(Open, OpenLine)) {
                if (Open != TOpenKind::None) {
                    AddOpenError(Start, OpenLine, Open, OpenLine);
                    return Statements;
                }
            } else {
                break;
            }
        }
        if (Scanner.AtEnd())
            return Statements;

        const size_t Start = Scanner.Pos();
        const int Line = Scanner.Line();
        // Defaults to the end of the script, so a last statement without a terminator still
        // counts.
        size_t End = Script.size();
        while (!Scanner.AtEnd()) {
            // Quoted text and comments are stepped over before the terminator is looked for, so
            // the ; in 'a;b' or in a comment does not end the statement.
            if (Scanner.SkipQuoted(Open, OpenLine)) {
                if (Open != TOpenKind::None) {
                    AddOpenError(Start, Line, Open, OpenLine);
                    return Statements;
                }
                continue;
            }
            // The terminator may be several characters long, such as ^^ after SET TERM ^^; it is
            // consumed and kept out of Text.
            if (Scanner.LookingAt(Terminator)) {
                End = Scanner.Pos();
                Scanner.Advance(Terminator.size());
                break;
            }
            Scanner.Advance();
        }

        TScriptStatement Statement;
        Statement.Text = TrimRight(Script.substr(Start, End - Start));
        Statement.Line = Line;
        // A bare terminator, as in ";;", gives empty text and is dropped; a SET TERM that Classify
        // applied is dropped here too.
        if (Statement.Text.empty() || !Classify(Statement, Terminator))
            continue;
        const bool Quit = Statement.Kind == TScriptStatementKind::Quit;
        Statements.push_back(std::move(Statement));
        // Nothing after EXIT or QUIT is parsed, so text later in the script is never reported,
        // even when it is malformed.
        if (Quit)
            return Statements;
    }
}

// Empty text gives no lines, and a final line end adds no empty line. Example: "a\r\nb\n" gives
// "a" and "b"; "a\n\nb" gives "a", "" and "b".
std::vector<std::string> SplitLines(std::string_view Text) {
    std::vector<std::string> Lines;
    size_t Start = 0;
    for (size_t Pos = 0; Pos < Text.size(); ++Pos) {
        if (Text[Pos] != '\n' && Text[Pos] != '\r')
            continue;
        Lines.emplace_back(Text.substr(Start, Pos - Start));
        // CR LF is one line end: the LF is skipped so that it does not make an empty line.
        if (Text[Pos] == '\r' && Pos + 1 < Text.size() && Text[Pos + 1] == '\n')
            ++Pos;
        Start = Pos + 1;
    }
    // The last line is kept even when no line end follows it.
    if (Start < Text.size())
        Lines.emplace_back(Text.substr(Start));
    return Lines;
}

} // namespace Kelvara
