// corvena-index writing into a local song database on a PostgreSQL server (label pg): the run's
// figures and rows as with a file, a second run, paths that differ in letter case, ten runs at
// once on one library, refusals that name the server and never a password. The server going
// away mid-run and under --watch is in TestPgServerGone.cpp (those tests stop the server).
#include "PgIndexSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

class PgIndex : public TPgIndexTest {};

// The figures and rows of the run the file database's test makes (WritesTheSongsAndReports-
// EveryFigure), on the server.
TEST_F(PgIndex, WritesTheSongsAndReportsEveryFigure) {
    PG_REQUIRE_SERVER();
    MakeLibrary(6);
    const TIndexResult Result = RunIndex(Arguments({"--quiet"}));
    ASSERT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_EQ(Result.Err, "");
    const std::map<std::string, int> Expected{{"files_seen", 10}, {"files_collected", 9}, {"not_collected", 1},
                                              {"matched", 7},     {"inserted", 6},        {"updated", 0},
                                              {"kept", 0},        {"unmatched", 2},       {"near_matches", 0},
                                              {"without_name", 1}, {"failed", 0},         {"known", 0}};
    EXPECT_EQ(Figures(), Expected);
    EXPECT_EQ(FDb->Text("select string_agg(SongName || '@' || substr(FilePath, length('" + FSongs +
                        "') + 2), ',' order by SongName, FilePath collate \"C\") from Songs"),
              "歌曲1@A/001.mpg,歌曲1@A2/001.MPG,歌曲2@B/C/002.mpg,歌曲4@B/C/004.mpg,歌曲5@A/005.mpg,"
              "歌曲6@B/C/006.mpg");
    // Dates, numbers and identifiers as the master has them.
    EXPECT_EQ(FDb->Text("select string_agg(distinct PublishDate || '/' || CharsCount || '/' || IsNew || '/' ||"
                        " (LanguageID is not null) || '/' || (TypeID is not null), ',') from Songs"),
              "36000/2/false/true/true");
}

struct TSecondRun {
    const char* Option;
    int Updated;
    int Kept;
    int Known;
};

class PgIndexSecondRun : public TPgIndexTest, public ::testing::WithParamInterface<TSecondRun> {};

TEST_P(PgIndexSecondRun, RewritesKeepsOrSkipsTheSongsOfTheFirst) {
    PG_REQUIRE_SERVER();
    MakeLibrary(6);
    ASSERT_EQ(RunIndex(Arguments({"--quiet"})).Status, 0);
    std::vector<std::string> More{"--quiet"};
    if (*GetParam().Option != '\0')
        More.emplace_back(GetParam().Option);
    const TIndexResult Result = RunIndex(Arguments(More));
    ASSERT_EQ(Result.Status, 0) << Result.Err;
    const auto Figure = Figures();
    EXPECT_EQ(Figure.at("inserted"), 0);
    EXPECT_EQ(Figure.at("updated"), GetParam().Updated);
    EXPECT_EQ(Figure.at("kept"), GetParam().Kept);
    EXPECT_EQ(Figure.at("known"), GetParam().Known);
    EXPECT_EQ(FDb->Text("select count(*) from Songs"), "6");
}

INSTANTIATE_TEST_SUITE_P(PgIndex, PgIndexSecondRun,
                         ::testing::Values(TSecondRun{"", 6, 0, 0}, TSecondRun{"--only-add", 0, 6, 0},
                                           TSecondRun{"--skip-known", 0, 0, 6}));

// Files whose paths differ in letter case only, in any script: the first is the song, the
// others fail naming it, as with a file database; the server keeps one row for each.
TEST_F(PgIndex, PathsDifferingOnlyInCaseFailNamingTheOther) {
    PG_REQUIRE_SERVER();
    MakeLibrary(3);
    AddMasterSong("夏天", "été.mpg");
    TouchFile(FSongs + "/A/001.MPG");
    TouchFile(FSongs + "/É/ÉTÉ.mpg");
    TouchFile(FSongs + "/é/été.MPG");
    const TIndexResult Result = RunIndex(Arguments({"--quiet"}));
    EXPECT_EQ(Result.Status, 1) << Result.Err;
    EXPECT_EQ(Figures().at("failed"), 2);
    EXPECT_EQ(FDb->Text("select count(*) from Songs where SongName in ('歌曲1', '夏天')"), "3");
}

// A song the file database's folded walk would find (another script's letter case) is the
// server's own match: rewritten, not added.
TEST_F(PgIndex, ASongStoredInAnotherCaseIsRewritten) {
    PG_REQUIRE_SERVER();
    MakeLibrary(1);
    AddMasterSong("夏天", "été.mpg");
    TouchFile(FSongs + "/É/été.mpg");
    FDb->Run("insert into Songs (SongName, FilePath) values ('旧', '" + FSongs + "/É/ÉTÉ.MPG')");
    ASSERT_EQ(RunIndex(Arguments({"--quiet"})).Status, 0);
    EXPECT_EQ(Figures().at("updated"), 1);
    EXPECT_EQ(FDb->Text("select string_agg(SongName || '@' || FilePath, ',') from Songs where SongName <> '歌曲1'"),
              "夏天@" + FSongs + "/É/ÉTÉ.MPG");
}

// Ten runs at once on one library and one server: every song, mirror, language and type once,
// no song lost, every run through. Rounds and files from CORVENA_PG_WRITER_ROUNDS and
// CORVENA_PG_WRITER_FILES.
TEST_F(PgIndex, TenRunsAtOnceWriteEverythingOnce) {
    PG_REQUIRE_SERVER();
    const int Rounds = EnvInt("CORVENA_PG_WRITER_ROUNDS", 1);
    const int Files = EnvInt("CORVENA_PG_WRITER_FILES", 300);
    MakeMixedLibrary(Files);
    std::map<std::string, int> Total;
    for (int Round = 0; Round < Rounds; ++Round) {
        if (Round > 0) {
            FDb = std::make_unique<TPgDatabase>();
            FDb->Run("insert into DiscoTypes (TypeID, TypeName) values (7, 'DJ'), (8, '舞曲')");
        }
        std::vector<std::unique_ptr<QProcess>> Runs;
        for (int I = 0; I < 10; ++I)
            Runs.push_back(StartIndex(Arguments({"--quiet"}, I)));
        int Inserted = 0;
        for (const auto& Run : Runs) {
            ASSERT_TRUE(Run->waitForFinished(120000));
            EXPECT_EQ(Run->exitCode(), 0) << Run->readAllStandardError().toStdString();
        }
        for (int I = 0; I < 10; ++I)
            Inserted += FiguresOf(JsonOf(I)).at("inserted");
        for (const auto& [Name, Count] : Faults())
            Total[Name] += Count;
        EXPECT_EQ(FDb->Text("select count(*) from Songs"), std::to_string(Files));
        EXPECT_EQ(Inserted, Files) << "each song is new to exactly one run";
    }
    std::printf("ten-writer rounds: %d (%d files each); %s\n", Rounds, Files, Describe(Total).c_str());
    for (const auto& [Name, Count] : Total)
        EXPECT_EQ(Count, 0) << Name;
}

// Runs on the four folders of one library at once, each in groups that stay open a while: they
// need the same new language and type names in different orders, so that one run waits for a
// name another holds in its open group while that one waits for one of its names (the server
// ends such a wait as a deadlock). Every run goes through, every song and name once.
TEST_F(PgIndex, GroupedRunsMeetingOnNewNamesInOtherOrdersAllGoThrough) {
    PG_REQUIRE_SERVER();
    const int Files = 400;
    MakeMixedLibrary(Files);
    std::vector<std::unique_ptr<QProcess>> Runs;
    for (int I = 0; I < 4; ++I) {
        std::vector<std::string> Run = Arguments({"--quiet", "--commit-ms", "500"}, I);
        SetArgument(Run, "--songs", FSongs + "/" + std::to_string(I));
        Runs.push_back(StartIndex(Run));
    }
    for (int I = 0; I < 4; ++I) {
        ASSERT_TRUE(Runs[I]->waitForFinished(120000));
        EXPECT_EQ(Runs[I]->exitCode(), 0) << Runs[I]->readAllStandardError().toStdString();
        EXPECT_EQ(Figures(I).at("failed"), 0);
    }
    EXPECT_EQ(FDb->Text("select count(*) from Songs"), std::to_string(Files));
    EXPECT_EQ(FDb->Text("select count(*) from Languages"), "37");
    for (const auto& [Name, Count] : Faults())
        EXPECT_EQ(Count, 0) << Name;
}

struct TRefusal {
    const char* Name;
    const char* Local;    // NAME stands for the test's database
    const char* Password; // PGPASSWORD of the run; nullptr: the test run's
    const char* Says;
};

class PgIndexRefusal : public TPgIndexTest, public ::testing::WithParamInterface<TRefusal> {};

// A server that refuses: exit 2, one line naming the server and the database, never a password
// (whether it was in --local or in PGPASSWORD), nothing written.
TEST_P(PgIndexRefusal, NamesTheServerAndNoPassword) {
    PG_REQUIRE_SERVER();
    MakeLibrary(2);
    std::string Local = GetParam().Local;
    if (const auto At = Local.find("NAME"); At != std::string::npos)
        Local.replace(At, 4, FDb->Name());
    std::vector<std::string> Arguments = TPgIndexTest::Arguments();
    SetArgument(Arguments, "--local", Local);
    QProcessEnvironment Environment = CleanEnvironment();
    if (GetParam().Password != nullptr)
        Environment.insert(QStringLiteral("PGPASSWORD"), QString::fromUtf8(GetParam().Password));
    const TIndexResult Result = RunIndex(Arguments, Environment);
    EXPECT_EQ(Result.Status, 2) << Result.Err;
    EXPECT_EQ(Result.Out, "");
    EXPECT_NE(Result.Err.find("corvena-index: local song database \"postgresql://"), std::string::npos) << Result.Err;
    EXPECT_NE(Result.Err.find(FDb->Name()), std::string::npos) << Result.Err;
    EXPECT_NE(Result.Err.find(GetParam().Says), std::string::npos) << Result.Err;
    EXPECT_EQ(Result.Err.find("s3cret"), std::string::npos) << Result.Err;
    EXPECT_FALSE(std::filesystem::exists(JsonFile()));
    EXPECT_EQ(FDb->Text("select count(*) from Languages"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    PgIndex, PgIndexRefusal,
    ::testing::Values(TRefusal{"WrongPassword", "postgresql:///NAME", "s3cret", "password authentication failed"},
                      TRefusal{"MissingDatabase", "dbname=NAME_gone", nullptr, "does not exist"},
                      TRefusal{"PasswordInTheUri", "postgresql://postgres:s3cret@localhost/NAME", nullptr,
                               "holds a password"},
                      TRefusal{"PasswordInTheHostsStyle",
                               "Provider=PostgreSQL;Host=localhost;Database=NAME;User ID=postgres;Password=s3cret",
                               nullptr, "holds a password"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The master catalogue stays a file.
TEST_F(PgIndex, AServerIsRefusedAsTheMaster) {
    PG_REQUIRE_SERVER();
    MakeLibrary(1);
    std::vector<std::string> Arguments = TPgIndexTest::Arguments();
    SetArgument(Arguments, "--master", FDb->Uri());
    const TIndexResult Result = RunIndex(Arguments);
    EXPECT_EQ(Result.Status, 2);
    EXPECT_NE(Result.Err.find("a master catalogue is a file"), std::string::npos) << Result.Err;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication App(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
