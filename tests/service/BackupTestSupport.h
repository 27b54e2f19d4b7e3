#pragma once

// Helpers of the backup job's tests against the local server: test data, restores with gbak, ZIP checks.

#include "TestSupport.h"

#include <filesystem>
#include <string>
#include <vector>

namespace KelvaraTest {

// A table of Rows rows with Cyrillic names, random notes and a text blob every tenth row.
inline std::string PeopleSql(int Rows) {
    return "create table PEOPLE (ID integer not null primary key, NAME varchar(60), NOTE varchar(200), MEMO blob "
           "sub_type "
           "text);\ncommit;\nset term ^;\nexecute block as declare I integer = 0; begin\nwhile (I < " +
           std::to_string(Rows) +
           ") do begin I = I + 1;\ninsert into PEOPLE values (:I, 'Сотрудник №' || :I, lpad('', 100, "
           "uuid_to_char(gen_uuid())), iif(mod(:I, 10) = 0, 'Записка ' || :I, null)); end end^\nset term ;^\n";
}

// Every row of PEOPLE as isql prints it, with the count first: equal texts mean equal data. The blob is shown
// by its text, not by its id, which a restore is free to change.
inline std::string DumpPeople(const std::string& DBFile) {
    return IsqlRun(DBFile, "set list on;\nselect count(*) from PEOPLE;\nselect ID, NAME, NOTE, cast(MEMO as "
                           "varchar(100)) as MEMO_TEXT from PEOPLE order by ID;\n");
}

// For the assertions: equal dumps, without printing thousands of rows when they differ.
inline ::testing::AssertionResult SameRows(const std::string& Restored, const std::string& Original) {
    if (Restored == Original)
        return ::testing::AssertionSuccess();
    std::size_t At = 0;
    while (At < Restored.size() && At < Original.size() && Restored[At] == Original[At])
        ++At;
    const std::size_t From = At > 200 ? At - 200 : 0;
    return ::testing::AssertionFailure() << "the restored rows differ at byte " << At << ":\n"
                                         << Restored.substr(From, 400) << "\n--- original:\n"
                                         << Original.substr(From, 400);
}

// A database restored from a backup file with the reference tool, dropped when the object goes.
class RestoredDatabase {
public:
    RestoredDatabase(const std::filesystem::path& Backup, const std::filesystem::path& File) : File_(File.string()) {
        EnsureFirebirdRunning();
        Status_ = RunFirebirdTool(
            "gbak -c -se localhost:service_mgr " + ShellQuote(Backup.string()) + " " + ShellQuote(File_), &Output_);
    }
    ~RestoredDatabase() {
        if (std::filesystem::exists(File_))
            IsqlRun(File_, "drop database;\n", false);
    }
    RestoredDatabase(const RestoredDatabase&) = delete;
    RestoredDatabase& operator=(const RestoredDatabase&) = delete;

    bool Ok() const { return Status_ == 0; }
    const std::string& Output() const { return Output_; }
    const std::string& File() const { return File_; }

private:
    std::string File_;
    std::string Output_;
    int Status_ = -1;
};

// Bare entry names of a ZIP file, one per element.
inline std::vector<std::string> ZipEntries(const std::filesystem::path& Zip) {
    std::string Output;
    if (RunCommand("zipinfo -1 " + ShellQuote(Zip.string()), &Output) != 0)
        return {"<zipinfo failed: " + Output + ">"};
    std::vector<std::string> Names;
    std::size_t Pos = 0;
    while (Pos < Output.size()) {
        auto End = Output.find('\n', Pos);
        if (End == std::string::npos)
            End = Output.size();
        if (End > Pos)
            Names.push_back(Output.substr(Pos, End - Pos));
        Pos = End + 1;
    }
    return Names;
}

} // namespace KelvaraTest
