// The wizard with its local song database on a PostgreSQL server (label pg): a whole run into the
// server named in the host's own style, and step 2's refusals, which name the server and never a
// password; Tools.ini never holds the server's connection string.
#include "BoxSeams.h"
#include "Config.h"
#include "ConfigPlaces.h"
#include "Main.h"
#include "PgTestSupport.h"
#include "QtTestSupport.h"
#include "TestSupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>

class TPgProbe : public TMainForm {
public:
    using TMainForm::TMainForm;
    using TMainForm::btnNext;
    using TMainForm::cnnLocal;
    using TMainForm::edtSongPath;
    using TMainForm::edtTotalPath;
    using TMainForm::FCloseConfirmation;
};

class TestPgWizard : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void WholeRunIntoAServer();
    void StepTwoNamesTheServerAndNoPassword_data();
    void StepTwoNamesTheServerAndNoPassword();

private:
    std::string File(const char* AName) const { return FDir->File(AName); }
    void Write(const char* AName, const std::string& AText) const {
        std::filesystem::create_directories(std::filesystem::path(File(AName)).parent_path());
        std::ofstream(File(AName), std::ios::binary) << AText;
    }
    // The window, steps 1 and 2 confirmed (step 2 may refuse).
    TPgProbe* Confirm(const QString& AMaster);

    std::unique_ptr<TTempDir> FDir;
    std::unique_ptr<TScriptedBoxes> FBoxes;
    QPointer<TPgProbe> FForm;
    QString FSavedDir;
};

void TestPgWizard::init() {
    FSavedDir = QDir::currentPath();
    FDir = std::make_unique<TTempDir>();
    // The song-request system's layout: KTV/Tools/corvena, KTV/Configure.ini.
    std::filesystem::create_directories(File("KTV/Tools"));
    std::filesystem::create_directories(File("KTV/DataBase"));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(File("home/config")));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(File("home/data")));
    MakeDatabase(*FDir, "KTV/DataBase/Total.mdb", TSchemaKind::Master);
    FBoxes = std::make_unique<TScriptedBoxes>();
}

void TestPgWizard::cleanup() {
    if (FForm) {
        FForm->FCloseConfirmation = false;
        delete FForm.data();
    }
    FBoxes.reset();
    QDir::setCurrent(FSavedDir);
    FDir.reset();
}

TPgProbe* TestPgWizard::Confirm(const QString& AMaster) {
    FForm = new TPgProbe(QStringList{QStringLiteral("corvena")}, QString::fromStdString(File("KTV/Tools/corvena")));
    FForm->show();
    FForm->edtSongPath->setText(QString::fromStdString(File("KTV/Songs")));
    FForm->btnNext->click();
    FForm->edtTotalPath->setText(AMaster);
    FForm->btnNext->click();
    return FForm;
}

void TestPgWizard::WholeRunIntoAServer() {
    if (const std::string Missing = PgServerMissing(); !Missing.empty())
        QSKIP(Missing.c_str());
    TPgDatabase Db;
    Db.Run("insert into DiscoTypes (TypeID, TypeName) values (7, 'Disco')");
    const char* Port = std::getenv("PGPORT");
    const char* User = std::getenv("PGUSER");
    const char* Host = std::getenv("PGHOST");
    Write("KTV/Configure.ini", std::string("[DataBase]\nLocal=Provider=PostgreSQL;Host=") + (Host ? Host : "localhost") +
                                   ";Port=" + (Port ? Port : "5432") + ";Database=" + Db.Name() +
                                   ";User ID=" + (User ? User : "postgres") + "\n");
    std::string Rows;
    for (int I = 1; I <= 6; ++I) {
        const std::string Name = std::to_string(10000 + I);
        Write(("KTV/Songs/" + std::string(I % 2 ? "A/" : "B/") + Name + ".mpg").c_str(), "");
        Rows += "insert into Songs (SongNumber, SongName, FilePath, LanguageName, TypeName, PublishDate,"
                " CharsCount) values ('" + Name + "', '歌" + Name + "', '" + Name + ".mpg', '国语', '" +
                (I % 3 == 0 ? "Disco" : "流行") + "', 44197.0, 3);";
    }
    RunSql(File("KTV/DataBase/Total.mdb"), Rows);

    TPgProbe* Form = Confirm(QString::fromStdString(File("KTV/DataBase/Total.mdb")));
    QVERIFY2(FBoxes->Shown().empty(), qPrintable(FBoxes->Shown().empty() ? QString() : FBoxes->Shown()[0].Text));
    QCOMPARE(QString::fromStdString(Form->cnnLocal->FileName()).startsWith("postgresql://"), true);
    QVERIFY(RunUntil([&] { return Form->Step() == 5; }));
    QVERIFY(FBoxes->Shown().empty());
    QCOMPARE(Db.Text("select count(*) from Songs"), std::string("6"));
    QCOMPARE(Db.Text("select count(*) from Discos"), std::string("2"));
    QCOMPARE(Db.Text("select FilePath from Songs where SongNumber = '10002'"), File("KTV/Songs/B/10002.mpg"));
    // The choices as typed, and nothing of the server in the tool file.
    const std::string Tools = [&] {
        std::ifstream In(GetToolFileName(StandardConfigPlaces(File("KTV/Tools/corvena"))), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(In), {});
    }();
    QVERIFY(Tools.find("CorvenSongPath=" + File("KTV/Songs")) != std::string::npos);
    const char* Password = std::getenv("PGPASSWORD");
    for (const std::string& Secret :
         {std::string("PostgreSQL"), std::string("postgresql"), Db.Name(), std::string(Password ? Password : "")})
        if (!Secret.empty())
            QVERIFY2(Tools.find(Secret) == std::string::npos, Secret.c_str());
}

void TestPgWizard::StepTwoNamesTheServerAndNoPassword_data() {
    QTest::addColumn<QString>("Local");
    QTest::addColumn<QString>("Master");
    QTest::addColumn<QString>("Box"); // the start of the box's text
    QTest::addColumn<QString>("Reason");
    QTest::addRow("PasswordInTheLocalUri")
        << "postgresql://corvena:s3cret@db.venue.lan/ktv" << "" << "无法正确连接歌库数据库“postgresql://db.venue.lan/ktv”。"
        << "the connection string holds a password";
    QTest::addRow("PasswordInTheLocalHostStyle")
        << "Provider=PostgreSQL;Host=db.venue.lan;Database=ktv;User ID=corvena;Password=s3cret" << ""
        << "无法正确连接歌库数据库“postgresql://db.venue.lan/ktv”。" << "the connection string holds a password";
    QTest::addRow("MasterOnAServer") << "" << "postgresql://corvena:s3cret@db.venue.lan/catalogue"
                                     << "无法正确连接总歌库数据库“postgresql://db.venue.lan/catalogue”。"
                                     << "the connection string holds a password";
    QTest::addRow("MasterOnAServerWithoutPassword") << "" << "host=db.venue.lan dbname=catalogue"
                                                    << "无法正确连接总歌库数据库“postgresql://db.venue.lan/catalogue”。"
                                                    << "a master catalogue is a file";
}

// Refused before any server is asked: no server is needed.
void TestPgWizard::StepTwoNamesTheServerAndNoPassword() {
    QFETCH(QString, Local);
    QFETCH(QString, Master);
    QFETCH(QString, Box);
    QFETCH(QString, Reason);
    std::filesystem::create_directories(File("KTV/Songs"));
    MakeDatabase(*FDir, "KTV/DataBase/Ktv.mdb", TSchemaKind::Local);
    Write("KTV/Configure.ini",
          "[DataBase]\nLocal=" + (Local.isEmpty() ? File("KTV/DataBase/Ktv.mdb") : Local.toStdString()) + "\n");
    TPgProbe* Form = Confirm(Master.isEmpty() ? QString::fromStdString(File("KTV/DataBase/Total.mdb")) : Master);
    QCOMPARE(Form->Step(), 2);
    QCOMPARE(FBoxes->Shown().size(), std::size_t(1));
    const QString Text = FBoxes->Shown().back().Text;
    QVERIFY2(Text.startsWith(Box), qPrintable(Text));
    QVERIFY2(Text.contains(Reason), qPrintable(Text));
    QVERIFY2(!Text.contains("s3cret"), qPrintable(Text));
    // Nothing is saved before a finished run.
    QVERIFY(!QFileInfo::exists(QString::fromStdString(File("KTV/Tools/Tools.ini"))));
}

QTEST_MAIN(TestPgWizard)
#include "TestPgWizard.moc"
