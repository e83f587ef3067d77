#include "db/MyDBConnector.h"
#include "profiles/VYRStandProfile.h"
#include "profiles/login.h"
#include "profiles/profileconnection.h"
#include "profiles/profilesession.h"
#include "shared/datadir.h"
#include "shared/ini.h"
#include "shared/messagebox.h"
#include "shared/publictypes.h"

#include "modal.h"
#include "pgcluster.h"
#include "testenv.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A server that takes every connection and never says a word, until it is closed: a connect to it
// waits for as long as the client lets it.
class TSilentServer {
public:
    TSilentServer() {
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&address), length) ||
            ::listen(FListener, 8) ||
            ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length))
            return;
        FPort = ntohs(address.sin_port);
    }
    ~TSilentServer() { Close(); }
    TSilentServer(const TSilentServer&) = delete;
    TSilentServer& operator=(const TSilentServer&) = delete;

    int Port() const { return FPort; } // 0 when it could not listen
    // Takes the connections that arrived; how many were taken so far.
    int Accepted() {
        for (int client; (client = ::accept(FListener, nullptr, nullptr)) >= 0;)
            FClients.push_back(client);
        return int(FClients.size());
    }
    // Hangs up on everyone.
    void Close() {
        for (const int client : FClients)
            ::close(client);
        FClients.clear();
        if (FListener >= 0)
            ::close(FListener);
        FListener = -1;
    }

private:
    int FListener = -1;
    int FPort = 0;
    std::vector<int> FClients;
};

class LoginTest : public HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        QDir().mkpath(DataDirectory() + "/profiles");
        QDir().mkpath(DataDirectory() + "/data");
    }
    void TearDown() override {
        Profiles.clear();
        HomeTest::TearDown();
    }
    void MakeProfile(const QString& stem, const QString& name, bool withDatabase = true) {
        if (withDatabase) {
            ASSERT_TRUE(QFile::copy(ProgramDirectory() + "/default.accdb", Database(stem)));
        }
        IniFile ini(DataDirectory() + "/profiles/" + stem + ".ini");
        ini.WriteString("profile", "name", name);
        ini.WriteString("database", "filename", "data\\" + stem + ".accdb");
    }
    QString Database(const QString& stem) const {
        return DataDirectory() + "/data/" + stem + ".accdb";
    }
    // The connector of the session the dialog holds, or nullptr.
    static TMyDBConnector* Connected(const TfrmLogin& login) {
        return login.Session() ? &login.Session()->Database() : nullptr;
    }
    // Waits for the opening of the profile shown to end, as the operator waits for the dialog: the
    // database is connected on a thread of its own.
    static void Settle(const TfrmLogin& login) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !login.Opening(); }, 120000));
    }
    // Waits for every opening the dialog started to end, those of profiles no longer shown too,
    // so that none outlives the test.
    static void Drain(const TfrmLogin& login) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return login.findChildren<TProfileOpeningJob*>().isEmpty(); }, 120000));
    }
    // Picks an item the way the operator does, which runs the selection change.
    static void Pick(TfrmLogin& login, int index) {
        Control<QComboBox>(login, "cboProfile").setCurrentIndex(index);
        emit Control<QComboBox>(login, "cboProfile").activated(index);
    }

    // A profile whose database is on a server (and, when given, in a file as well).
    static void MakeServerProfile(const QString& stem, const QString& name,
                                  const QString& connection, const QString& file = {}) {
        IniFile ini(DataDirectory() + "/profiles/" + stem + ".ini");
        ini.WriteString("profile", "name", name);
        if (!file.isEmpty())
            ini.WriteString("database", "filename", file);
        ini.WriteString("database", "connection", connection);
    }
    // A new site on the run's cluster.
    static QString ServerDatabase() {
        TTestCluster& cluster = TTestCluster::Shared();
        const QString connection = cluster.NewSite();
        EXPECT_FALSE(connection.isEmpty()) << cluster.Error().toStdString();
        return connection;
    }

    TProfileList Profiles;
};

TEST_F(LoginTest, SelectsTheLastProfileByFileNameAndConnectsIt) {
    MakeProfile("a", "Same");
    MakeProfile("b", "Same");
    IniFile(SettingsFileName()).WriteString("profiles", "lastprofile", "b.ini");
    LoadProfiles(Profiles);
    TfrmLogin login(Desktop, Profiles);
    EXPECT_EQ(Control<QComboBox>(login, "cboProfile").count(), 2);
    EXPECT_EQ(Control<QComboBox>(login, "cboProfile").currentIndex(), 1);
    Settle(login);
    ASSERT_TRUE(login.Session());
    EXPECT_TRUE(login.Session()->IsConnected());
    EXPECT_EQ(login.Session()->Profile().ProfileFileName, DataDirectory() + "/profiles/b.ini");
    EXPECT_EQ(QDir::currentPath(), DataDirectory());
}

TEST_F(LoginTest, AnUnknownLastProfileSelectsTheFirst) {
    MakeProfile("a", "Alpha");
    MakeProfile("b", "Beta");
    IniFile(SettingsFileName()).WriteString("profiles", "lastprofile", "A.ini");
    LoadProfiles(Profiles);
    TfrmLogin login(Desktop, Profiles);
    EXPECT_EQ(Control<QComboBox>(login, "cboProfile").currentIndex(), 0);
    Settle(login);
}

TEST_F(LoginTest, OkRemembersTheChoice) {
    MakeProfile("a", "Alpha");
    MakeProfile("b", "Beta");
    LoadProfiles(Profiles);
    TfrmLogin login(Desktop, Profiles);
    Pick(login, 1);
    QTest::mouseClick(&Control<QPushButton>(login, "cmdOK"), Qt::LeftButton);
    Settle(login);
    EXPECT_EQ(login.result(), QDialog::Accepted);
    const std::unique_ptr<TProfileSession> session = login.TakeSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->Profile().ProfileName, "Beta");
    EXPECT_TRUE(session->Database().ConnectionString.contains("b.accdb"));
    EXPECT_EQ(IniFile(SettingsFileName()).ReadString("profiles", "lastprofile", ""), "b.ini");
}

TEST_F(LoginTest, ChangingTheSelectionReplacesTheConnection) {
    MakeProfile("a", "Alpha");
    MakeProfile("b", "Beta");
    LoadProfiles(Profiles);
    TfrmLogin login(Desktop, Profiles);
    Settle(login);
    TMyDBConnector* first = Connected(login);
    ASSERT_TRUE(first);
    bool firstDisconnected = false;
    first->OnStateDisconnected() = [&] { firstDisconnected = true; };
    Pick(login, 1);
    EXPECT_TRUE(firstDisconnected);
    Settle(login);
    ASSERT_TRUE(Connected(login));
    EXPECT_TRUE(Connected(login)->ConnectionString.contains("b.accdb"));
    EXPECT_TRUE(Connected(login)->IsConnected());
}

TEST_F(LoginTest, AReadOnlyDatabaseIsMadeWritableSilently) {
    MakeProfile("a", "Alpha");
    QFile::setPermissions(Database("a"), QFileDevice::ReadOwner);
    LoadProfiles(Profiles);
    TfrmLogin login(Desktop, Profiles);
    Settle(login);
    ASSERT_EQ(Desktop.Calls(TFakeDesktop::TService::Writable).size(), 1);
    EXPECT_EQ(Desktop.Calls(TFakeDesktop::TService::Writable)[0].Path, Database("a"));
    EXPECT_TRUE(QFile::permissions(Database("a")) & QFileDevice::WriteOwner);
    EXPECT_TRUE(MessageBoxes::ShownMessages().isEmpty());
    ASSERT_TRUE(Connected(login));
    EXPECT_TRUE(Connected(login)->IsConnected());
}

// A database that stays read-only would open and then fail on every save: it is refused, and the
// operator learns why when choosing it, not with an empty site.
TEST_F(LoginTest, ADatabaseThatStaysReadOnlyIsRefusedWithTheReasonOnOk) {
    MakeProfile("a", "Alpha");
    QFile::setPermissions(Database("a"), QFileDevice::ReadOwner);
    Desktop.WritableWorks = false;
    LoadProfiles(Profiles);
    TfrmLogin login(Desktop, Profiles);
    Settle(login);
    ASSERT_EQ(Desktop.Calls(TFakeDesktop::TService::Writable).size(), 1);
    EXPECT_EQ(Desktop.Calls(TFakeDesktop::TService::Writable)[0].Path, Database("a"));
    EXPECT_TRUE(MessageBoxes::ShownMessages().isEmpty()) << "browsing the list shows nothing";
    EXPECT_FALSE(login.Session());
    Control<QPushButton>(login, "cmdOK").click();
    Settle(login);
    EXPECT_NE(login.result(), QDialog::Accepted);
    EXPECT_EQ(MessageBoxes::ShownTexts(),
              QStringList{"The database of profile Alpha cannot be opened:\n\n"
                          "The database file is read-only and changing the attributes failed!\n\n"
                          "Make sure the database is writeable!"});
}

TEST_F(LoginTest, AMissingDatabaseOpensNoSessionAndIsNotCreated) {
    MakeProfile("a", "Alpha", false);
    LoadProfiles(Profiles);
    TfrmLogin login(Desktop, Profiles);
    Settle(login);
    EXPECT_FALSE(login.Session());
    EXPECT_FALSE(QFile::exists(Database("a"))) << "connecting must not create a database";
    EXPECT_TRUE(MessageBoxes::ShownMessages().isEmpty());
    Control<QPushButton>(login, "cmdOK").click();
    Settle(login);
    EXPECT_NE(login.result(), QDialog::Accepted);
    EXPECT_FALSE(QFile::exists(Database("a")));
}

TEST_F(LoginTest, WithoutProfilesNothingConnectsAndOkIsRefused) {
    LoadProfiles(Profiles);
    TfrmLogin login(Desktop, Profiles);
    EXPECT_FALSE(login.Session());
    EXPECT_FALSE(Control<QPushButton>(login, "cmdOK").isEnabled());
    Control<QPushButton>(login, "cmdOK").click();
    EXPECT_NE(login.result(), QDialog::Accepted);
    EXPECT_FALSE(QFile::exists(SettingsFileName()));
}

TEST_F(LoginTest, TheEllipsisOpensProfileManagement) {
    MakeProfile("a", "Alpha");
    LoadProfiles(Profiles);
    TfrmLogin login(Desktop, Profiles);
    login.show();
    QString opened;
    WhenModal([&](QWidget* dialog) {
        opened = dialog->objectName();
        Control<QPushButton>(*dialog, "cmdClose").click();
    });
    QTest::mouseClick(&Control<QPushButton>(login, "cmdManageProfiles"), Qt::LeftButton);
    EXPECT_EQ(opened, "frmProfileManagement");
    EXPECT_EQ(Control<QComboBox>(login, "cboProfile").count(), 1);
    Settle(login);
}

TEST_F(LoginTest, ManagingProfilesReloadsTheList) {
    MakeProfile("a", "Alpha");
    LoadProfiles(Profiles);
    TfrmLogin login(Desktop, Profiles);
    login.show();
    WhenModal([this](QWidget* management) {
        MakeProfile("b", "Beta");
        Control<QPushButton>(*management, "cmdClose").click();
    });
    QTest::mouseClick(&Control<QPushButton>(login, "cmdManageProfiles"), Qt::LeftButton);
    EXPECT_EQ(Control<QComboBox>(login, "cboProfile").count(), 2);
    EXPECT_EQ(Control<QComboBox>(login, "cboProfile").itemText(1), "Beta");
    EXPECT_EQ(Control<QComboBox>(login, "cboProfile").currentIndex(), 0);
    Settle(login);
}

// The main window's title names the profile as the session does: a rename made in profile
// management before OK must reach the session that is already open.
TEST_F(LoginTest, AProfileRenamedInManagementOpensUnderItsNewName) {
    MakeProfile("a", "Alpha");
    LoadProfiles(Profiles);
    TfrmLogin login(Desktop, Profiles);
    login.show();
    Settle(login);
    const TProfileSession* open = login.Session();
    ASSERT_TRUE(open);
    WhenModal([](QWidget* management) {
        auto& list = Control<QTreeWidget>(*management, "VSTProfiles");
        list.setCurrentItem(list.topLevelItem(0));
        Control<QLineEdit>(*management, "txtProfileName").setText("Renamed");
        Control<QPushButton>(*management, "cmdSaveProfile").click();
        Control<QPushButton>(*management, "cmdClose").click();
    });
    QTest::mouseClick(&Control<QPushButton>(login, "cmdManageProfiles"), Qt::LeftButton);
    EXPECT_EQ(Control<QComboBox>(login, "cboProfile").itemText(0), "Renamed");
    Control<QPushButton>(login, "cmdOK").click();
    Settle(login);
    EXPECT_EQ(login.result(), QDialog::Accepted);
    ASSERT_EQ(login.Session(), open) << "the database stays open";
    EXPECT_EQ(open->Profile().ProfileName, "Renamed");
}

// Selection changes and OK arrive while the dialog is still opening the previous choice: each case
// delivers its keys one at a time from inside the opening, while the desktop is asked about the
// database file, and the connections started meanwhile run on. Whatever the sequence, the database
// connected must be the one of the profile shown, and OK must open exactly that profile once its
// opening has ended.
TEST_F(LoginTest, QueuedSelectionChangesEndOnTheProfileShown) {
    MakeProfile("a", "Alpha");
    MakeProfile("b", "Beta");
    MakeProfile("c", "Gamma");
    MakeProfile("d", "Delta");
    const struct {
        const char* keys; // d = down, u = up, o = OK pressed
        int shown;
        bool accepted;
    } cases[] = {
        {"dd", 2, false}, {"ddd", 3, false}, {"dddu", 2, false},
        {"ddo", 2, true}, {"dudo", 1, true}, {"ddduuo", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        QFile::remove(SettingsFileName()); // OK of the case before remembered its profile
        LoadProfiles(Profiles);
        QByteArray pending(c.keys);
        TfrmLogin* dialog = nullptr;
        const auto deliverNext = [&] {
            if (!dialog || pending.isEmpty())
                return;
            const char key = pending.front();
            pending.remove(0, 1);
            if (key == 'o')
                QTest::mouseClick(&Control<QPushButton>(*dialog, "cmdOK"), Qt::LeftButton);
            else
                QTest::keyClick(&Control<QComboBox>(*dialog, "cboProfile"),
                                key == 'd' ? Qt::Key_Down : Qt::Key_Up);
        };
        Desktop.WhileAsked = [&](const TFakeDesktop::TCall& call) {
            if (call.Service == TFakeDesktop::TService::Writable)
                deliverNext();
        };
        TfrmLogin login(Desktop, Profiles);
        dialog = &login;
        deliverNext(); // the first key starts a connection, inside which the next one arrives
        EXPECT_TRUE(pending.isEmpty());
        Settle(login);
        Drain(login);
        EXPECT_EQ(Control<QComboBox>(login, "cboProfile").currentIndex(), c.shown);
        ASSERT_TRUE(Connected(login));
        EXPECT_TRUE(Connected(login)->IsConnected());
        const QString shownFile = QString(QChar('a' + c.shown)) + ".accdb";
        EXPECT_TRUE(Connected(login)->ConnectionString.contains(shownFile))
            << Connected(login)->ConnectionString.toStdString();
        EXPECT_EQ(login.result() == QDialog::Accepted, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(login.Session()->Profile().ProfileName,
                      Control<QComboBox>(login, "cboProfile").itemText(c.shown));
        }
        Desktop.WhileAsked = nullptr;
    }
}

// A profile whose database cannot be opened is said so once, with the connector's own reason,
// when the operator confirms it; the dialog stays, so another profile can be chosen.
TEST_F(LoginTest, AnUnopenableDatabaseIsExplainedOnceOnOk) {
    const struct {
        const char* name;
        std::function<void(const QString& path)> spoil;
        const char* reason;
    } cases[] = {
        {"missing", [](const QString& path) { QFile::remove(path); }, "Could not find file"},
        {"access",
         [](const QString& path) {
             QFile::remove(path);
             WriteTextFile(path, QByteArray(4, '\0') + "Standard ACE DB" + QByteArray(200, '\0'));
         },
         "Microsoft Access database"},
        {"text",
         [](const QString& path) {
             QFile::remove(path);
             WriteTextFile(path, "no database at all");
         },
         "is not a database this program can open"},
        {"foreign",
         [](const QString& path) { ASSERT_EQ(::chown(QFile::encodeName(path), 65534, 65534), 0); },
         "belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(DataDirectory() + "/profiles").removeRecursively();
        QDir(DataDirectory() + "/data").removeRecursively();
        QDir().mkpath(DataDirectory() + "/profiles");
        QDir().mkpath(DataDirectory() + "/data");
        QFile::remove(SettingsFileName());
        MessageBoxes::ClearShown();
        MakeProfile("a", "Alpha");
        MakeProfile("b", "Beta");
        c.spoil(Database("a"));
        LoadProfiles(Profiles);
        TfrmLogin login(Desktop, Profiles);
        Settle(login);
        EXPECT_TRUE(MessageBoxes::ShownMessages().isEmpty());
        Control<QPushButton>(login, "cmdOK").click();
        Settle(login);
        EXPECT_NE(login.result(), QDialog::Accepted);
        ASSERT_EQ(MessageBoxes::ShownMessages().size(), 1);
        const QString shown = MessageBoxes::ShownTexts().first();
        EXPECT_TRUE(shown.startsWith("The database of profile Alpha cannot be opened:"));
        EXPECT_TRUE(shown.contains(c.reason)) << shown.toStdString();
        EXPECT_FALSE(QFile::exists(SettingsFileName())) << "a refused profile is not remembered";
        // The other profile still opens.
        Pick(login, 1);
        Control<QPushButton>(login, "cmdOK").click();
        Settle(login);
        EXPECT_EQ(login.result(), QDialog::Accepted);
        EXPECT_EQ(MessageBoxes::ShownMessages().size(), 1);
        ASSERT_TRUE(login.Session());
        EXPECT_EQ(login.Session()->Profile().ProfileName, "Beta");
    }
}

// A settings file that cannot be written must not lock the operator out: OK says once that the
// choice is not remembered and opens the profile anyway.
TEST_F(LoginTest, AReadOnlySettingsFileStillOpensTheProfile) {
    MakeProfile("a", "Alpha");
    MakeProfile("b", "Beta");
    ASSERT_TRUE(WriteTextFile(SettingsFileName(), "[profiles]\nlastprofile=a.ini\n"));
    QFile::setPermissions(SettingsFileName(), QFileDevice::ReadOwner);
    LoadProfiles(Profiles);
    TfrmLogin login(Desktop, Profiles);
    Pick(login, 1);
    Control<QPushButton>(login, "cmdOK").click();
    Settle(login);
    EXPECT_EQ(login.result(), QDialog::Accepted);
    ASSERT_TRUE(login.Session());
    EXPECT_EQ(login.Session()->Profile().ProfileName, "Beta");
    ASSERT_EQ(MessageBoxes::ShownMessages().size(), 1);
    EXPECT_EQ(MessageBoxes::ShownMessages().first().kind, MessageBoxes::Warning);
    EXPECT_TRUE(
        MessageBoxes::ShownTexts().first().startsWith("Unable to write to " + SettingsFileName()));
    EXPECT_EQ(ReadWholeFile(SettingsFileName()), QByteArray("[profiles]\nlastprofile=a.ini\n"));
}

TEST_F(LoginTest, TheWindowHasAFixedSize) {
    LoadProfiles(Profiles);
    TfrmLogin login(Desktop, Profiles);
    EXPECT_EQ(login.minimumSize(), login.maximumSize());
    Settle(login);
}

// A profile on a server opens like one on a file: the session works on the site and OK opens it. No
// file is asked about.
TEST_F(LoginTest, AServerProfileOpensOnTheServer) {
    const QString connection = ServerDatabase();
    MakeServerProfile("s", "Server site", connection);
    LoadProfiles(Profiles);
    TfrmLogin login(Desktop, Profiles);
    Settle(login);
    ASSERT_TRUE(Connected(login));
    EXPECT_TRUE(Connected(login)->IsConnected());
    EXPECT_EQ(Connected(login)->GetDBTypeName(), "postgresql");
    EXPECT_EQ(Connected(login)->ConnectionString, connection);
    const std::unique_ptr<TMyResultSet> rows =
        Connected(login)->Query("SELECT COUNT(*) FROM Controllers");
    ASSERT_TRUE(rows) << Connected(login)->GetLastError().toStdString();
    EXPECT_EQ(rows->Fields(0).AsInteger(), 0);
    EXPECT_TRUE(Desktop.Calls(TFakeDesktop::TService::Writable).isEmpty());
    Control<QPushButton>(login, "cmdOK").click();
    Settle(login);
    EXPECT_EQ(login.result(), QDialog::Accepted);
    EXPECT_TRUE(MessageBoxes::ShownMessages().isEmpty());
    EXPECT_EQ(IniFile(SettingsFileName()).ReadString("profiles", "lastprofile", ""), "s.ini");
}

// A server profile that cannot be opened, for any reason, is refused on OK with the reason, once,
// and no session goes to a main window; a profile on a file can still be chosen after it.
TEST_F(LoginTest, AnUnopenableServerProfileIsExplainedOnceOnOk) {
    TTestCluster& cluster = TTestCluster::Shared();
    const QString foreign = cluster.NewDatabase();
    const QString schema = foreign.section("search_path=", 1).section('\'', 0, 0);
    ASSERT_EQ(cluster.Sql("postgres", "CREATE TABLE " + schema + ".invoices (id integer)"), "");
    const struct {
        const char* name;
        QString connection;
        QString file;
        const char* reason;
    } cases[] = {
        // No server listens there: a stopped server looks the same to the program.
        {"wrong port",
         cluster.Connection("postgres").replace("port=5432", "port=5433"),
         {},
         ".s.PGSQL.5433"},
        {"no such socket folder",
         "host=/nonexistent/vyr-sockets dbname=site",
         {},
         "/nonexistent/vyr-sockets"},
        {"password", "postgresql://postgres:secret@localhost/site", {}, ".pgpass"},
        {"file as well", cluster.Connection("postgres"), "data\\b.accdb",
         "both a database file and a database server"},
        {"other tables", foreign, {}, "something else than a site"},
        // Never made a site behind the operator's back: it would look like a site emptied.
        {"empty database", cluster.NewDatabase(), {}, "is empty: it holds no site"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(DataDirectory() + "/profiles").removeRecursively();
        QDir().mkpath(DataDirectory() + "/profiles");
        QFile::remove(SettingsFileName());
        MessageBoxes::ClearShown();
        QFile::remove(Database("b"));
        MakeServerProfile("a", "Alpha", c.connection, c.file);
        MakeProfile("b", "Beta");
        LoadProfiles(Profiles);
        TfrmLogin login(Desktop, Profiles);
        Settle(login);
        EXPECT_FALSE(login.Session());
        EXPECT_TRUE(MessageBoxes::ShownMessages().isEmpty()) << "browsing the list shows nothing";
        Control<QPushButton>(login, "cmdOK").click();
        Settle(login);
        EXPECT_NE(login.result(), QDialog::Accepted);
        ASSERT_EQ(MessageBoxes::ShownMessages().size(), 1);
        EXPECT_EQ(MessageBoxes::ShownMessages().first().kind, MessageBoxes::Error);
        const QString shown = MessageBoxes::ShownTexts().first();
        EXPECT_TRUE(shown.startsWith("The database of profile Alpha cannot be opened:"));
        EXPECT_TRUE(shown.contains(c.reason)) << shown.toStdString();
        EXPECT_FALSE(QFile::exists(SettingsFileName())) << "a refused profile is not remembered";
        Pick(login, 1);
        Control<QPushButton>(login, "cmdOK").click();
        Settle(login);
        EXPECT_EQ(login.result(), QDialog::Accepted);
        EXPECT_EQ(MessageBoxes::ShownMessages().size(), 1);
        ASSERT_TRUE(login.Session());
        EXPECT_EQ(login.Session()->Profile().ProfileName, "Beta");
    }
}

// A server that takes its time (here one that accepts the connection and never answers) keeps
// only its own opening waiting: the window answers meanwhile, another profile opens, and OK pressed
// for the waiting profile takes effect when its server finally gives up.
TEST_F(LoginTest, TheWindowAnswersWhileAServerKeepsItWaiting) {
    TSilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    MakeServerProfile("a", "Alpha",
                      QString("host=127.0.0.1 port=%1 dbname=site connect_timeout=600 "
                              "sslmode=disable gssencmode=disable")
                          .arg(silent.Port()));
    MakeProfile("b", "Beta");
    LoadProfiles(Profiles);
    TfrmLogin login(Desktop, Profiles);
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.Accepted() == 1; }, 120000));
    EXPECT_TRUE(login.Opening());
    Pick(login, 1);
    Settle(login);
    ASSERT_TRUE(Connected(login));
    EXPECT_TRUE(Connected(login)->ConnectionString.contains("b.accdb"));

    Pick(login, 0); // opened again: the first try still hangs and is no longer waited for
    EXPECT_FALSE(login.Session());
    Control<QPushButton>(login, "cmdOK").click();
    EXPECT_TRUE(login.Opening());
    EXPECT_NE(login.result(), QDialog::Accepted);
    EXPECT_TRUE(MessageBoxes::ShownMessages().isEmpty());
    // Both tries reached the server; now it goes away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.Accepted() == 2; }, 120000));
    EXPECT_TRUE(login.Opening());
    silent.Close();
    Settle(login);
    Drain(login);
    EXPECT_NE(login.result(), QDialog::Accepted);
    ASSERT_EQ(MessageBoxes::ShownTexts().size(), 1);
    EXPECT_TRUE(
        MessageBoxes::ShownTexts().first().startsWith("The database of profile Alpha cannot be "
                                                      "opened:"));
}

// Cancel pressed while OK still waits for a server: the dialog is closed, and the opening that
// ends afterwards neither opens the profile nor says anything.
TEST_F(LoginTest, CancelDropsAnOkThatWaitsForItsServer) {
    TSilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    MakeServerProfile("a", "Alpha",
                      QString("host=127.0.0.1 port=%1 dbname=site sslmode=disable "
                              "gssencmode=disable")
                          .arg(silent.Port()));
    LoadProfiles(Profiles);
    TfrmLogin login(Desktop, Profiles);
    login.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.Accepted() == 1; }, 120000));
    Control<QPushButton>(login, "cmdOK").click();
    Control<QPushButton>(login, "cmdCancel").click();
    EXPECT_EQ(login.result(), QDialog::Rejected);
    silent.Close();
    Settle(login);
    EXPECT_EQ(login.result(), QDialog::Rejected);
    EXPECT_TRUE(MessageBoxes::ShownMessages().isEmpty());
    EXPECT_FALSE(QFile::exists(SettingsFileName()));
}

// A site file on a network file system opens, and OK says once, before the main window gets the
// session, that the file must not be shared there; a local file or a server says nothing. The
// file system's type is the one statfs would report.
TEST_F(LoginTest, ASiteFileOnANetworkFileSystemIsWarnedAboutOnceOnOk) {
    const struct {
        const char* name;
        long type;
        const char* shownKind; // "" when nothing is said
    } cases[] = {
        {"nfs", 0x6969, "NFS"},
        {"cifs", 0xFF534D42, "SMB/CIFS"},
        {"sshfs", 0x65735546, "FUSE"},
        {"ext4", 0xEF53, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(DataDirectory() + "/profiles").removeRecursively();
        QDir().mkpath(DataDirectory() + "/profiles");
        QFile::remove(Database("a"));
        MessageBoxes::ClearShown();
        MakeProfile("a", "Alpha");
        LoadProfiles(Profiles);
        QStringList asked;
        TfrmLogin login(Desktop, Profiles, nullptr, [&](const QString& path) {
            asked << path;
            return std::optional<long>(c.type);
        });
        Settle(login);
        EXPECT_EQ(asked, QStringList{Database("a")});
        EXPECT_TRUE(MessageBoxes::ShownMessages().isEmpty()) << "browsing the list shows nothing";
        Control<QPushButton>(login, "cmdOK").click();
        Settle(login);
        EXPECT_EQ(login.result(), QDialog::Accepted);
        ASSERT_TRUE(login.Session());
        if (*c.shownKind == '\0') {
            EXPECT_TRUE(MessageBoxes::ShownMessages().isEmpty());
            continue;
        }
        ASSERT_EQ(MessageBoxes::ShownMessages().size(), 1);
        EXPECT_EQ(MessageBoxes::ShownMessages().first().kind, MessageBoxes::Warning);
        const QString shown = MessageBoxes::ShownTexts().first();
        EXPECT_TRUE(shown.contains(Database("a"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QString("(%1)").arg(c.shownKind))) << shown.toStdString();
        EXPECT_TRUE(shown.contains("\"A database on a server\"")) << shown.toStdString();
        EXPECT_TRUE(shown.contains("\"Move to server...\"")) << shown.toStdString();
    }
    // A database on a server has no file system of ours to ask about.
    QDir(DataDirectory() + "/profiles").removeRecursively();
    QDir().mkpath(DataDirectory() + "/profiles");
    MessageBoxes::ClearShown();
    MakeServerProfile("s", "Server site", ServerDatabase());
    LoadProfiles(Profiles);
    bool asked = false;
    TfrmLogin login(Desktop, Profiles, nullptr, [&](const QString&) {
        asked = true;
        return std::optional<long>(0x6969);
    });
    Control<QPushButton>(login, "cmdOK").click();
    Settle(login);
    EXPECT_EQ(login.result(), QDialog::Accepted);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(MessageBoxes::ShownMessages().isEmpty());
}

} // namespace
