#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvara {

// What the script runner does with one statement of a script.
enum class TScriptStatementKind {
    Sql,            // goes to the server
    Commit,         // COMMIT [WORK] [RETAIN [SNAPSHOT]]
    Rollback,       // ROLLBACK [WORK] [RETAIN]; ROLLBACK TO SAVEPOINT is Sql
    SetAutoDDL,     // SET AUTODDL [ON | OFF]
    SetSqlDialect,  // SET SQL DIALECT n
    SetTransaction, // SET TRANSACTION ...: starts a transaction with the parameters it names
    Skipped,        // an isql display or session setting that means nothing outside isql
    Error,          // a refused isql command, or text that cannot be split; Message says why
    Quit,           // EXIT (commits) or QUIT (rolls back); the parser stops there, nothing after it runs
};

enum class TAutoDDLSwitch { On, Off, Toggle };

struct TScriptStatement {
    // As written, without the terminator; leading blanks and comments and trailing blanks removed.
    std::string Text;
    // 1-based line of the statement's first character that is neither blank nor part of a comment.
    int Line = 0;
    TScriptStatementKind Kind = TScriptStatementKind::Sql;
    bool Retain = false;       // Commit, Rollback: the RETAIN form
    bool CommitOnQuit = false; // Quit: EXIT commits, QUIT rolls back, as in isql
    TAutoDDLSwitch AutoDDL = TAutoDDLSwitch::On;
    int Dialect = 0;     // SetSqlDialect: 1, 2 or 3
    std::string Message; // Error: the text shown to the user
};

// Splits a script into statements the way isql reads it: ';' ends a statement until SET TERM names another
// terminator (SET TERM itself is consumed here and yields no statement); the terminator counts only outside
// comments ("--" to the end of the line, "/* */"), string literals ('' doubles a quote), quoted identifiers (""
// doubles a quote) and q-strings (q'{...}'). A statement at the end without a terminator counts; empty ones are
// dropped. Line ends may be LF, CR LF or CR; a UTF-8 byte order mark at the start is ignored. A string, identifier
// or comment left open at the end yields an Error statement that holds the rest of the text, so nothing is
// dropped silently.
std::vector<TScriptStatement> ParseScript(std::string_view Script);

// A statement's text as lines (line ends LF, CR LF or CR), as the error handler receives it.
std::vector<std::string> SplitLines(std::string_view Text);

// How the runner treats a command that isql handles itself instead of sending it to the server.
enum class TIsqlCommandAction {
    Applied,  // takes effect on the run
    Skipped,  // accepted and ignored
    Reported, // reported as a failed statement; the run goes on
    EndsRun,  // ends the run
    Server,   // looks like an isql setting but is SQL: goes to the server
};

struct TIsqlCommandRule {
    // The words that select the rule, upper case, separated by one blank ("SET ECHO", "SHOW", "!").
    const char* Words;
    // isql accepts the last word shortened to this many letters (SET AUTO, SET STAT, IN, OUT); 0: whole word only.
    int MinLength;
    TIsqlCommandAction Action;
    // Reported: the message the error handler receives.
    const char* Message;
    // English, for the documentation.
    const char* Explanation;
};

// The table that decides how ParseScript treats isql commands; the first rule whose words match wins.
std::span<const TIsqlCommandRule> IsqlCommandRules();

} // namespace Kelvara
