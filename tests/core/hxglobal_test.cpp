#include "core/hxglobal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

// Every test of the client relies on HOME moving the data folder, and users of
// Chinese desktops have a translated documents folder in user-dirs.dirs.
TEST(HXDataFolder, FollowsHomeAndTheUsersDocumentsFolder)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString configHome = home.path() + "/.config";
    ASSERT_TRUE(QDir().mkpath(configHome));
    setenv("HOME", QFile::encodeName(home.path()).constData(), 1);
    setenv("XDG_CONFIG_HOME", QFile::encodeName(configHome).constData(), 1);

    EXPECT_EQ(home.path() + "/Documents/QRVSDP Files", HXDataFolder());

    QFile userDirs(configHome + "/user-dirs.dirs");
    ASSERT_TRUE(userDirs.open(QIODevice::WriteOnly));
    userDirs.write("XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
    userDirs.close();
    EXPECT_EQ(home.path() + "/文档/QRVSDP Files", HXDataFolder());
}
