// The local song database on a PostgreSQL server, through the database layer: the schema
// ktvschema makes, every statement of the catalogue (the same writes give the same rows as on
// SQLite), letter case in every script, transactions and savepoints as SQLite has them, writers
// meeting on a unique key, a connection that breaks, and the ways opening fails. Each test has a
// database of its own on the server of the test run (PgTestSupport.h).
#include "Catalogue.h"
#include "PgEngine.h"
#include "PgTestSupport.h"
#include "Savepoint.h"
#include "SongWriter.h"
#include "TestSupport.h"
#include "TextRules.h"
#include "Transaction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::unique_ptr<TConnection> Open(const std::string& AConnectionString) {
    UsePostgreSQL();
    auto Connection = std::make_unique<TConnection>();
    Connection->SetConnectionString(AConnectionString);
    Connection->SetConnected(true);
    return Connection;
}

std::unique_ptr<TConnection> OpenFile(const std::string& AFile) {
    auto Connection = std::make_unique<TConnection>();
    Connection->SetConnectionString(JetConnectionString(AFile));
    Connection->SetConnected(true);
    return Connection;
}

TPgEngine& Engine(TConnection& AConnection) { return dynamic_cast<TPgEngine&>(AConnection.Engine()); }

// The error an action throws ("" for none).
TDatabaseError ErrorOf(const std::function<void()>& AAction) {
    try {
        AAction();
    } catch (const TDatabaseError& Error) {
        return Error;
    }
    return TDatabaseError("");
}

int Exec(TConnection& AConnection, const std::string& ASQL) {
    TQuery Query(AConnection);
    Query.SetSQL(ASQL);
    return Query.ExecSQL();
}

// Every row of a table as text, fields joined by '|', rows by ';', in the order of AOrder.
std::string Dump(TConnection& AConnection, const std::string& ATable, const std::string& AOrder) {
    TQuery Query(AConnection);
    Query.SetSQL("select * from " + ATable + " order by " + AOrder);
    Query.Open();
    std::string Result;
    for (; !Query.Eof(); Query.Next()) {
        if (!Result.empty())
            Result += ';';
        for (int I = 0;; ++I) {
            try {
                Result += Query.FieldAsString(I);
            } catch (const TDatabaseError&) {
                break; // past the last field
            }
            Result += '|';
        }
    }
    return Result;
}

class PgEngineTest : public ::testing::Test {
protected:
    // The sessions of this test's database waiting for a lock.
    std::string Waiting() const {
        return FDb->Text("select count(*) from pg_stat_activity where datname = current_database() and "
                         "wait_event_type = 'Lock'");
    }

    void SetUp() override {
        PG_REQUIRE_SERVER();
        FDb = std::make_unique<TPgDatabase>();
        FCnn = Open(FDb->ConnectionString());
    }

    std::unique_ptr<TPgDatabase> FDb;
    std::unique_ptr<TConnection> FCnn;
};

// -------------------------------------------------------------------------------------------
// The schema

// The same tables and columns as the file schema, each a number or text as there; every text
// column compares through the case-blind collation.
TEST_F(PgEngineTest, SchemaHasTheFileSchemasTablesAndColumns) {
    TTempDir Dir;
    const auto File = OpenFile(MakeDatabase(Dir, "Ktv.mdb", TSchemaKind::Local));
    const auto Columns = [](TConnection& AConnection, const std::string& ASQL) {
        std::set<std::string> Result;
        TQuery Query(AConnection);
        Query.SetSQL(ASQL);
        for (Query.Open(); !Query.Eof(); Query.Next()) {
            std::string Name = Query.FieldAsString(0) + "." + Query.FieldAsString(1);
            for (char& C : Name)
                C = LowerAscii(C);
            const std::string Type = Query.FieldAsString(2);
            const bool IsText = Type.find("text") != std::string::npos || Type.find("TEXT") != std::string::npos;
            Result.insert(Name + (IsText ? " text" : " number"));
        }
        return Result;
    };
    const std::set<std::string> OnFile = Columns(
        *File, "select m.name, p.name, p.type from sqlite_master m join pragma_table_info(m.name) p "
               "where m.type = 'table' and m.name <> 'sqlite_sequence'");
    const std::set<std::string> OnServer =
        Columns(*FCnn, "select table_name, column_name, data_type from information_schema.columns "
                       "where table_schema = current_schema()");
    EXPECT_EQ(OnServer, OnFile);
    EXPECT_EQ(OnServer.size(), 34u);
    EXPECT_EQ(FDb->Text("select count(*) from information_schema.columns where table_schema = current_schema()"
                        " and data_type = 'text' and collation_name is distinct from 'ktv_nocase'"),
              "0");
}

// One row where the system means one: a second song of a path, a second language or type of a
// name, a second mirror of a song, in any letter case of any script, is refused as a conflict
// (the writer that meets it does its file again); auto-numbers count on.
TEST_F(PgEngineTest, UniqueKeysHoldInEveryLetterCase) {
    struct TCase {
        const char* First;
        const char* Second;
    };
    const TCase Cases[] = {
        {"insert into Songs (FilePath) values ('/s/été.mpg')", "insert into Songs (FilePath) values ('/S/ÉTÉ.MPG')"},
        {"insert into Languages (LanguageName) values ('Ελληνικά')",
         "insert into Languages (LanguageName) values ('ΕΛΛΗΝΙΚΆ')"},
        {"insert into SongTypes (TypeName) values ('dj')", "insert into SongTypes (TypeName) values ('DJ')"},
        {"insert into Discos (FilePath) values ('/s/a.mpg')", "insert into Discos (FilePath) values ('/s/A.mpg')"},
    };
    for (const TCase& Case : Cases) {
        EXPECT_EQ(Exec(*FCnn, Case.First), 1);
        const TDatabaseError Error = ErrorOf([&] { Exec(*FCnn, Case.Second); });
        EXPECT_TRUE(Error.Conflicting()) << Case.Second << ": " << Error.what();
        EXPECT_EQ(Error.Code(), PgSqlState("23505"));
    }
    // Only the accent tells these apart: two rows.
    EXPECT_EQ(Exec(*FCnn, "insert into Songs (FilePath) values ('/s/ete.mpg')"), 1);
    // New names get new numbers (a refused insert may leave a gap), found again as given.
    const TOptionalID Love = GetTypeID(*FCnn, "情歌"), Dance = GetTypeID(*FCnn, "舞曲");
    EXPECT_GT(Love.value_or(0), 1);
    EXPECT_GT(Dance.value_or(0), Love.value_or(0));
    EXPECT_EQ(GetTypeID(*FCnn, "舞曲"), Dance);
}

// -------------------------------------------------------------------------------------------
// Letter case

struct TCaseFold {
    const char* Stored;
    const char* Asked;
    bool Found;
};

class PgCaseFolding : public PgEngineTest, public ::testing::WithParamInterface<TCaseFold> {};

// The server's collation compares: a path, a type and a language stored in one case are found in
// another, in any script; an accent still counts. The layer's own folded walk is not asked.
TEST_P(PgCaseFolding, PathsAndNamesAreFoundInAnyCaseOfAnyScript) {
    const TCaseFold& Case = GetParam();
    const std::string Stored = Case.Stored;
    const std::string Asked = Case.Asked;
    TKtvSongInfo Song;
    Song.SongName = "歌";
    Song.FilePath = "/s/" + Stored;
    TSongWriteResult Result;
    TSongWriter(*FCnn, IndexerWriteRules(false)).Write(Song, Result);
    const std::int32_t Type = GetTypeID(*FCnn, Stored).value_or(-1);
    const std::int32_t Language = GetLanguageID(*FCnn, Stored).value_or(-1);

    const std::uint64_t Before = Engine(*FCnn).RoundTrips();
    std::string Path = "/s/" + Asked;
    EXPECT_FALSE(FindFoldedSongPath(*FCnn, Path));
    EXPECT_EQ(Engine(*FCnn).RoundTrips(), Before) << "a folded lookup was asked of the server";

    Song.FilePath = "/s/" + Asked;
    TSongWriter(*FCnn, IndexerWriteRules(false)).Write(Song, Result);
    EXPECT_EQ(Result.Write, Case.Found ? TSongWrite::Kept : TSongWrite::Inserted);
    EXPECT_EQ(GetTypeID(*FCnn, Asked) == Type, Case.Found);
    EXPECT_EQ(GetLanguageID(*FCnn, Asked) == Language, Case.Found);
    EXPECT_EQ(FDb->Text("select count(*) from Songs"), Case.Found ? "1" : "2");
}

INSTANTIATE_TEST_SUITE_P(PgEngine, PgCaseFolding,
                         ::testing::Values(TCaseFold{"été.mpg", "ÉTÉ.MPG", true},
                                           TCaseFold{"été.mpg", "ete.mpg", false},
                                           TCaseFold{"abc.mpg", "ABC.MPG", true},
                                           TCaseFold{"Σοφία.mpg", "ΣΟΦΊΑ.mpg", true},
                                           TCaseFold{"Катюша.mpg", "КАТЮША.mpg", true},
                                           TCaseFold{"straße.mpg", "STRASSE.mpg", false},
                                           TCaseFold{"歌.mpg", "歌.MPG", true}));

// -------------------------------------------------------------------------------------------
// Every statement: the same writes give the same rows as on SQLite

struct TWriteStep {
    const char* Path;
    const char* Number;
    const char* Name;
    const char* Type;
    const char* Language;
    bool OverWrite;
    bool PlugIn; // numbering from the greatest number, no mirror
    double Date;
};

TEST_F(PgEngineTest, TheCatalogueStatementsWriteWhatTheyWriteOnSQLite) {
    const TWriteStep Steps[] = {
        {"/s/a.mpg", "1001", "一", "DJ", "国语", true, false, 45000.25},
        {"/s/A.MPG", "1002", "一一", "dj", "國語", true, false, 0.0},     // rewritten, mirror too
        {"/s/b.mpg", "1003", "二", "情歌", "", true, false, 36526.5},      // no language: null
        {"/s/b.mpg", "1004", "二二", "情歌", "粤语", false, false, 1.0},   // kept
        {"/s/a.mpg", "1005", "一", "情歌", "国语", true, false, 2.0},      // no disco type: mirror gone
        {"/s/été.mpg", "80000005", "三", "DJ", "Ελληνικά", true, false, 3.0},
        {"/s/ÉTÉ.MPG", "80000006", "三三", "DJ", "ΕΛΛΗΝΙΚΆ", true, false, 4.0}, // found in another script's case
        {"/s/c.mpg", "", "四", "", "", true, true, 5.0},                  // numbered after 80000005
        {"/s/d.mpg", "", "五", "DJ", "", true, true, 6.0},
    };
    TTempDir Dir;
    const std::string File = MakeDatabase(Dir, "Ktv.mdb", TSchemaKind::Local);
    const auto Sqlite = OpenFile(File);
    for (TConnection* Cnn : {Sqlite.get(), FCnn.get()})
        Exec(*Cnn, "insert into DiscoTypes (TypeID, TypeName) values (7, 'DJ')");

    const auto Write = [](TConnection& ACnn, TQueryCache& AQueries, const TWriteStep& AStep) {
        TTransaction Transaction(ACnn);
        TKtvSongInfo Info;
        Info.FilePath = AStep.Path;
        Info.SongNumber = AStep.Number;
        Info.SongName = AStep.Name;
        Info.SingerName = "歌手";
        Info.PYCode = "YS";
        Info.CharsCount = 2;
        Info.StrokesNumber = 17;
        Info.TypeName = AStep.Type;
        Info.LanguageName = AStep.Language;
        Info.LanguageID = GetLanguageID(ACnn, Info.LanguageName, true, &AQueries);
        Info.TypeID = GetTypeID(ACnn, Info.TypeName, true, &AQueries);
        Info.PublishDate = AStep.Date;
        Info.Track = 1;
        Info.Sound = 2;
        Info.MediaType = "MPG";
        Info.FileSize = 123456;
        Info.IsNew = AStep.Date > 3.5;
        Info.DemandTimes = 9;
        TSongWriteRules Rules = AStep.PlugIn ? PlugInWriteRules() : IndexerWriteRules(AStep.OverWrite);
        TSongWriteResult Result;
        TSongWriter(ACnn, Rules, &AQueries).Write(Info, Result);
        Transaction.Commit();
        return std::to_string(static_cast<int>(Result.Write)) + (Result.Changed ? "+" : "-");
    };
    TQueryCache SqliteQueries, ServerQueries;
    for (const TWriteStep& Step : Steps)
        EXPECT_EQ(Write(*FCnn, ServerQueries, Step), Write(*Sqlite, SqliteQueries, Step)) << Step.Path;
    for (const auto& [Table, Order] : std::map<std::string, std::string>{{"Songs", "SongID"},
                                                                          {"Discos", "DiscoID"},
                                                                          {"Languages", "LanguageID"},
                                                                          {"SongTypes", "TypeID"}})
        EXPECT_EQ(Dump(*FCnn, Table, Order), Dump(*Sqlite, Table, Order)) << Table;
    EXPECT_EQ(NextSongNumber(*FCnn, GeneratedSongNumberFloor), "80000009");
    SqliteQueries.Clear();
    ServerQueries.Clear();
}

// -------------------------------------------------------------------------------------------
// Transactions and savepoints, as SQLite has them

TEST_F(PgEngineTest, SavepointsAndTransactionsKeepSQLitesMeaning) {
    const auto Songs = [&] { return FDb->Text("select string_agg(FilePath, ',' order by SongID) from Songs"); };
    const auto Add = [&](const char* APath) {
        Exec(*FCnn, std::string("insert into Songs (FilePath) values ('") + APath + "')");
    };
    TDbEngine& Db = FCnn->Engine();

    // Outside a transaction a savepoint begins one, which its release commits.
    {
        TSavepoint Alone(*FCnn, "Alone");
        EXPECT_TRUE(Db.InTransaction());
        Add("/a");
        EXPECT_EQ(Songs(), "");
        Alone.Release();
    }
    EXPECT_FALSE(Db.InTransaction());
    EXPECT_EQ(Songs(), "/a");

    // A failed statement in a savepoint: rolled back to, the transaction goes on. Nested
    // savepoints of one name (a file's, its disco step's) are told apart.
    {
        TTransaction Group(*FCnn);
        Add("/b");
        {
            TSavepoint File(*FCnn, "Song");
            Add("/c");
            {
                TSavepoint Disco(*FCnn, "Song");
                EXPECT_TRUE(ErrorOf([&] { Add("/A"); }).Conflicting());
            }
            File.Release();
        }
        {
            TSavepoint File(*FCnn, "Song");
            Add("/d");
        }
        Group.Commit();
    }
    EXPECT_EQ(Songs(), "/a,/b,/c");

    // A failed statement outside any savepoint spoils the transaction: the commit refuses,
    // saying why, keeps nothing, and leaves the connection in autocommit, working.
    {
        TTransaction Spoilt(*FCnn);
        Add("/e");
        EXPECT_TRUE(ErrorOf([&] { Add("/B"); }).Conflicting());
        const TDatabaseError Error = ErrorOf([&] { Spoilt.Commit(); });
        EXPECT_NE(std::string(Error.what()).find("duplicate key"), std::string::npos) << Error.what();
        EXPECT_TRUE(Error.Conflicting());
    }
    EXPECT_FALSE(Db.InTransaction());
    Add("/f");
    EXPECT_EQ(Songs(), "/a,/b,/c,/f");

    // A savepoint whose work failed cannot be released; its rollback keeps what came before it.
    {
        TTransaction Group(*FCnn);
        Add("/g");
        {
            TSavepoint Song(*FCnn, "Song");
            EXPECT_FALSE(ErrorOf([&] { Add("/G"); }).what()[0] == '\0');
            EXPECT_TRUE(ErrorOf([&] { Song.Release(); }).Conflicting());
        }
        Group.Commit();
    }
    EXPECT_EQ(Songs(), "/a,/b,/c,/f,/g");
    EXPECT_NE(std::string(ErrorOf([&] {
                              TTransaction One(*FCnn);
                              TTransaction Two(*FCnn);
                          }).what())
                  .find("within a transaction"),
              std::string::npos);
}

// What needs no answer travels with the next statement: a file's transaction, its savepoint and
// their ends cost the round trips of the statements that answer, plus the commit.
TEST_F(PgEngineTest, WhatNeedsNoAnswerTravelsWithTheNextStatement) {
    TQuery Exists(*FCnn), Insert(*FCnn);
    Exists.SetSQL(SqlSongExists);
    Insert.SetSQL("insert into Discos (FilePath) values (:FilePath)");
    Exists.Prepare();
    Insert.Prepare();
    const std::uint64_t Before = Engine(*FCnn).RoundTrips();
    {
        TTransaction File(*FCnn);
        Exists.SetText("FilePath", "/a");
        Exists.Open();
        EXPECT_EQ(Exists.RecordCount(), 0);
        Exists.Close();
        TSavepoint Disco(*FCnn, "DiscoMirror");
        Insert.SetText("FilePath", "/a");
        EXPECT_EQ(Insert.ExecSQL(), 1);
        Disco.Release();
        File.Commit();
    }
    EXPECT_EQ(Engine(*FCnn).RoundTrips() - Before, 3u);
    EXPECT_EQ(FDb->Text("select count(*) from Discos"), "1");
}

// A rollback reaches the server at once: another writer waiting on a row it held goes on
// without waiting for this connection's next statement.
TEST_F(PgEngineTest, ARollbackFreesItsRowsAtOnce) {
    const auto Other = Open(FDb->ConnectionString());
    Exec(*Other, "set lock_timeout = '20s'");
    TTransaction Holder(*FCnn);
    Exec(*FCnn, "insert into Songs (FilePath) values ('/held')");
    auto Waiter = std::async(std::launch::async, [&] {
        try {
            return Exec(*Other, "insert into Songs (FilePath) values ('/HELD')");
        } catch (const TDatabaseError& Error) {
            return -1;
        }
    });
    // The other insert waits on the held row.
    for (int I = 0; I < 2000 && Waiting() == "0"; ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Holder.Rollback();
    ASSERT_EQ(Waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the rollback did not reach the server";
    EXPECT_EQ(Waiter.get(), 1);
}

// Two writers adding one song at once: the later one's insert waits for the first, then fails
// as a conflict (not a plain failure), and its file done again finds the song.
TEST_F(PgEngineTest, TwoWritersAddingOneSongMeetAsAConflict) {
    const auto Other = Open(FDb->ConnectionString());
    TTransaction First(*FCnn);
    TSongWriteResult Result;
    TKtvSongInfo Song;
    Song.SongName = "歌";
    Song.FilePath = "/s/歌.mpg";
    TSongWriter(*FCnn, IndexerWriteRules(true)).Write(Song, Result);
    auto Second = std::async(std::launch::async, [&] {
        TTransaction File(*Other);
        TSongWriteResult Again;
        try {
            TSongWriter(*Other, IndexerWriteRules(true)).Write(Song, Again);
        } catch (const TDatabaseError& Error) {
            return Error.Conflicting() ? std::string("conflict") : std::string(Error.what());
        }
        File.Commit();
        return std::string("written");
    });
    for (int I = 0; I < 2000 && Waiting() == "0"; ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    First.Commit();
    EXPECT_EQ(Second.get(), "conflict");
    // Done again, the file finds the song and rewrites it.
    TTransaction Again(*Other);
    TSongWriter(*Other, IndexerWriteRules(true)).Write(Song, Result);
    Again.Commit();
    EXPECT_EQ(Result.Write, TSongWrite::Updated);
    EXPECT_EQ(FDb->Text("select count(*) from Songs"), "1");
}

// -------------------------------------------------------------------------------------------
// A connection that breaks, and opening that fails

TEST_F(PgEngineTest, ABrokenConnectionFailsAsLostNamingTheServer) {
    TTransaction File(*FCnn);
    Exec(*FCnn, "insert into Songs (FilePath) values ('/uncommitted')");
    const std::string Pid = [&] {
        TQuery Query(*FCnn);
        Query.SetSQL("select pg_backend_pid()");
        Query.Open();
        return Query.FieldAsString(0);
    }();
    RunOnServer("select pg_terminate_backend(" + Pid + ")");
    const TDatabaseError Error = ErrorOf([&] { Exec(*FCnn, "insert into Songs (FilePath) values ('/b')"); });
    EXPECT_TRUE(Error.ConnectionLost()) << Error.what();
    EXPECT_TRUE(Error.DatabaseUnusable());
    EXPECT_NE(std::string(Error.what()).find("(database \"postgresql://"), std::string::npos) << Error.what();
    EXPECT_NE(std::string(Error.what()).find("/" + FDb->Name() + "\")"), std::string::npos) << Error.what();
    EXPECT_FALSE(FCnn->Engine().InTransaction());
    EXPECT_TRUE(ErrorOf([&] { File.Commit(); }).ConnectionLost());
    EXPECT_EQ(FDb->Text("select count(*) from Songs"), "0");
}

struct TOpenCase {
    const char* Name;
    const char* Text;     // NAME stands for the test's database
    const char* Password; // PGPASSWORD while opening; nullptr keeps the test run's
    const char* Expected; // a part of the message
};

class PgOpenFailures : public ::testing::TestWithParam<TOpenCase> {};

// Every refusal names the server and the database, and never a password, whether it came from
// the string (refused) or from PGPASSWORD (wrong).
TEST_P(PgOpenFailures, NameTheServerAndDatabaseAndNoPassword) {
    PG_REQUIRE_SERVER();
    const TOpenCase& Case = GetParam();
    TPgDatabase Db;
    std::string Text = Case.Text;
    if (const auto At = Text.find("NAME"); At != std::string::npos)
        Text.replace(At, 4, Db.Name());
    const char* Had = std::getenv("PGPASSWORD");
    const std::string Kept = Had != nullptr ? Had : "";
    if (Case.Password != nullptr)
        setenv("PGPASSWORD", Case.Password, 1);
    const TDatabaseError Error = ErrorOf([&] { Open(Text); });
    if (Had != nullptr)
        setenv("PGPASSWORD", Kept.c_str(), 1);
    const std::string Message = Error.what();
    std::string Expected = Case.Expected;
    if (const auto At = Expected.find("NAME"); At != std::string::npos)
        Expected.replace(At, 4, Db.Name());
    EXPECT_NE(Message.find(Expected), std::string::npos) << Message;
    EXPECT_NE(Message.find("Cannot open database \"postgresql://"), std::string::npos) << Message;
    EXPECT_EQ(Message.find("s3cret"), std::string::npos) << Message;
    EXPECT_EQ(Message.find("wrong-pass"), std::string::npos) << Message;
    EXPECT_TRUE(Error.DatabaseUnusable());
}

INSTANTIATE_TEST_SUITE_P(
    PgEngine, PgOpenFailures,
    ::testing::Values(
        TOpenCase{"WrongPassword", "dbname=NAME", "wrong-pass", "password authentication failed"},
        TOpenCase{"MissingDatabase", "dbname=NAME_missing", nullptr, "NAME_missing\" does not exist"},
        TOpenCase{"PasswordInUri", "postgresql://postgres:s3cret@localhost/NAME", nullptr, "holds a password"},
        TOpenCase{"PasswordInKeyValue", "dbname=NAME password=s3cret", nullptr, "holds a password"},
        TOpenCase{"PasswordInHostStyle", "Provider=PostgreSQL;Database=NAME;Password=s3cret", nullptr,
                  "holds a password"},
        TOpenCase{"NoServerThere", "host=127.0.0.1 port=1 dbname=NAME", nullptr, "127.0.0.1"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A master catalogue is a file: a server named as one is refused.
TEST(PgEngineMaster, AServerIsNoMasterCatalogue) {
    UsePostgreSQL();
    TConnection Connection;
    Connection.SetMode(TConnectMode::ShareDenyNone);
    Connection.SetConnectionString("host=db dbname=catalogue");
    const TDatabaseError Error = ErrorOf([&] { Connection.SetConnected(true); });
    EXPECT_NE(std::string(Error.what()).find("a master catalogue is a file"), std::string::npos) << Error.what();
}

} // namespace
