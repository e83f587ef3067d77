#include "profiles/filesystemkind.h"
#include "profiles/serverconnection.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;

struct TConnectionCase {
    const char* Text;
    const char* Problem; // a piece of the refusal; nullptr when the text is fine
};

void PrintTo(const TConnectionCase& c, std::ostream* out) {
    *out << '"' << c.Text << '"';
}

class ServerConnectionText : public ::testing::TestWithParam<TConnectionCase> {};

TEST_P(ServerConnectionText, IsTakenOrRefusedWithTheReason) {
    const QString problem = ServerConnectionProblem(QString::fromUtf8(GetParam().Text));
    if (!GetParam().Problem)
        EXPECT_EQ(problem, "") << GetParam().Text;
    else
        EXPECT_THAT(problem.toStdString(), HasSubstr(GetParam().Problem)) << GetParam().Text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ServerConnectionText,
    ::testing::Values(
        TConnectionCase{"service=site", nullptr},
        TConnectionCase{"postgresql://db.example.org/site?sslmode=verify-full", nullptr},
        TConnectionCase{"postgres://operator@db.example.org:5433/site", nullptr},
        TConnectionCase{"postgresql:///site?host=/run/postgresql", nullptr},
        TConnectionCase{"host=db.example.org dbname=site user=operator sslmode=require", nullptr},
        TConnectionCase{"host=db dbname='site two' passfile=/home/op/.pgpass", nullptr},
        // A password in any of the forms libpq reads one from.
        TConnectionCase{"postgresql://operator:secret@db.example.org/site", "~/.pgpass"},
        TConnectionCase{"postgresql://db.example.org/site?password=secret", "~/.pgpass"},
        TConnectionCase{"host=db dbname=site password=secret", "~/.pgpass"},
        TConnectionCase{"host=db dbname=site password = 'se cret'", "~/.pgpass"},
        TConnectionCase{"service=site PASSWORD=secret", "cannot be read"},
        // The client key's password, and secrets hidden in percent-encoding or in a database
        // name that is a connection text of its own.
        TConnectionCase{"host=db dbname=site sslpassword=secret", "~/.pgpass"},
        TConnectionCase{"postgresql://db.example.org/site?sslpassword=secret", "~/.pgpass"},
        TConnectionCase{"postgresql://db.example.org/site?pass%77ord=secret", "~/.pgpass"},
        TConnectionCase{"postgresql://db.example.org/site?ssl%70assword=secret", "~/.pgpass"},
        TConnectionCase{"postgresql://operator:se%63ret@db.example.org/site", "~/.pgpass"},
        TConnectionCase{"host=db dbname='host=db password=secret'", "~/.pgpass"},
        TConnectionCase{"host=db dbname='postgresql://operator:secret@db/site'", "~/.pgpass"},
        TConnectionCase{"postgresql://db/site?dbname=host%3Ddb%20sslpassword%3Dsecret",
                        "~/.pgpass"},
        TConnectionCase{"host=db dbname='site=two' passfile=/home/op/.pgpass", nullptr},
        TConnectionCase{"host=db dbname='postgresql://db/site?sslmode=require'", nullptr},
        // Nothing, or nothing libpq can read.
        TConnectionCase{"", "No database server"}, TConnectionCase{"   ", "No database server"},
        TConnectionCase{"host=db dbname='unclosed", "cannot be read"},
        TConnectionCase{"host=db nosuchkeyword=1", "cannot be read"},
        TConnectionCase{"postgresql://[::1/site", "cannot be read"}));

TEST(ProfileDatabaseRef, NamesAFileOrAServerButNeverBoth) {
    const TProfileDatabaseRef file = ProfileDatabaseRef("data/site.accdb", "");
    EXPECT_EQ(file.Kind, TProfileDatabaseRef::File);
    EXPECT_EQ(file.Value, "data/site.accdb");
    EXPECT_EQ(file.Problem, "");

    const TProfileDatabaseRef server = ProfileDatabaseRef("", " service=site ");
    EXPECT_EQ(server.Kind, TProfileDatabaseRef::Server);
    EXPECT_EQ(server.Value, "service=site");
    EXPECT_EQ(server.Problem, "");

    const TProfileDatabaseRef secret = ProfileDatabaseRef("", "host=db password=x");
    EXPECT_EQ(secret.Kind, TProfileDatabaseRef::Server);
    EXPECT_THAT(secret.Problem.toStdString(), HasSubstr("~/.pgpass"));

    EXPECT_EQ(ProfileDatabaseRef("data/site.accdb", "service=site").Kind,
              TProfileDatabaseRef::None);
    EXPECT_THAT(ProfileDatabaseRef("data/site.accdb", "service=site").Problem.toStdString(),
                HasSubstr("only one"));
    EXPECT_EQ(ProfileDatabaseRef("", "").Kind, TProfileDatabaseRef::None);
    EXPECT_FALSE(ProfileDatabaseRef("", "").Problem.isEmpty());
}

struct TFileSystemCase {
    long Type;
    bool LocksTrusted;
    const char* Name;
};

void PrintTo(const TFileSystemCase& c, std::ostream* out) {
    *out << "f_type " << std::hex << c.Type;
}

class FileSystemType : public ::testing::TestWithParam<TFileSystemCase> {};

TEST_P(FileSystemType, DecidesWhetherSQLiteLocksAreTrusted) {
    QString asked;
    const TFileSystemVerdict verdict =
        SQLiteLocksVerdict("/srv/share/site.accdb", [&](const QString& path) {
            asked = path;
            return std::optional<long>(GetParam().Type);
        });
    // The file does not exist: the folder it would go into is asked.
    EXPECT_EQ(asked, "/srv/share");
    EXPECT_TRUE(verdict.Known);
    EXPECT_EQ(verdict.LocksTrusted, GetParam().LocksTrusted);
    EXPECT_EQ(verdict.TypeName, GetParam().Name);
    const QString warning = NetworkFileSystemWarning("/srv/share/site.accdb", verdict);
    if (GetParam().LocksTrusted) {
        EXPECT_EQ(warning, "");
    } else {
        EXPECT_THAT(warning.toStdString(), HasSubstr("/srv/share/site.accdb"));
        EXPECT_THAT(warning.toStdString(), HasSubstr(GetParam().Name));
        EXPECT_THAT(warning.toStdString(), HasSubstr("database server"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, FileSystemType,
    ::testing::Values(TFileSystemCase{0xEF53, true, ""},     // ext4
                      TFileSystemCase{0x58465342, true, ""}, // xfs
                      TFileSystemCase{0x9123683E, true, ""}, // btrfs
                      TFileSystemCase{0x01021994, true, ""}, // tmpfs
                      TFileSystemCase{0x6969, false, "NFS"},
                      TFileSystemCase{0xFF534D42, false, "SMB/CIFS"},
                      TFileSystemCase{0xFE534D42, false, "SMB/CIFS"},
                      TFileSystemCase{0x517B, false, "SMB/CIFS"},
                      TFileSystemCase{0x65735546, false, "FUSE"}, // sshfs
                      // f_type sign-extended, as a 32-bit pattern in a signed long can come.
                      TFileSystemCase{long(int32_t(0xFF534D42)), false, "SMB/CIFS"},
                      TFileSystemCase{0x01021997, false, "9P"}));

TEST(FileSystemType, AnExistingFileIsAskedItselfAndAnUnknownTypeIsNoVerdict) {
    QTemporaryDir folder;
    const QString file = folder.filePath("site.accdb");
    {
        QFile made(file);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    QString asked;
    const TFileSystemVerdict unknown = SQLiteLocksVerdict(file, [&](const QString& path) {
        asked = path;
        return std::optional<long>();
    });
    EXPECT_EQ(asked, file);
    EXPECT_FALSE(unknown.Known);
    EXPECT_TRUE(unknown.LocksTrusted);
    // The real probe on the test's own folder: a local file system in any sane test set-up.
    EXPECT_TRUE(SQLiteLocksVerdict(file).Known);
}

} // namespace
