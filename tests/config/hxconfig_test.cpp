/*
 * Exercises HXConfig against files on disk. Each test gets a fresh temporary root, writes a main,
 * template or product INI file, builds HXConfig through Load, and checks both what it reports and
 * what it wrote back. MainFile reopens the main file with a separate QSettings, so written values
 * are checked from disk rather than from HXConfig's memory. Calling Load again gives a new
 * instance that sees only what was saved. The cases cover first start, migration of the
 * single-node layout, clamping of counts and indexes, setters, node removal, passwords, proxy and
 * login settings, product settings and the IPv4 check.
 */
#include "core/hxconfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Made once with the command line, independently of this code:
//   key=$(printf %s Qm7RxT2vLpWe | openssl dgst -md5 -r | cut -d' ' -f1)
//   printf 'P@ssw0rd-2024\0\0\0' | openssl enc -aes-128-ecb -nopad -K $key | base64
const char kPlainAscii[] = "P@ssw0rd-2024";
// The 13-byte plain text padded with zero bytes fills one 16-byte block, giving 24 Base64
// characters.
const char kCipherAscii[] = "Kbm4uGiDtCiPNqMSSehYcQ==";
// The same for the 19 UTF-8 bytes of "开门-Sesame-2024!" padded with 13 zero bytes.
const char kPlainChinese[] = "开门-Sesame-2024!";
// The 32 padded bytes make two blocks and 44 Base64 characters, so decryption is checked across
// blocks and on UTF-8 text.
const char kCipherChinese[] = "q9f06zp72BZUX4btHfN9kIt1V8TB+shnhhsI1bTWr5E=";

// QTemporaryDir removes the root and everything under it when the fixture is destroyed, so no
// files carry over between tests.
class HXConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root_.isValid());
        // Only the program folder is made here; the data side starts empty, which the first-start
        // tests depend on.
        ASSERT_TRUE(QDir().mkpath(ProgramFolder()));
    }

    QString ProgramFolder() const { return root_.path() + "/bin"; }
    QString DataFolder() const { return root_.path() + "/data"; }
    // The main file sits under the data folder, the template under root/etc beside the program
    // folder, and the product file under the program folder. HXConfig is given only the program
    // and data folders.
    QString MainPath() const { return DataFolder() + "/config/hxconfig.ini"; }
    QString TemplatePath() const { return root_.path() + "/etc/hxconfig.ini"; }
    QString ProductPath() const { return ProgramFolder() + "/extra/config/product.ini"; }

    // ASSERT failures in this void helper return from the helper only, so the calling test goes on
    // and reports the failure. Parent folders are created and any existing file is truncated.
    static void WriteFile(const QString &path, const QByteArray &content)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // Each call builds a new HXConfig, so a second call reads only what reached the file. EXPECT
    // is used because gtest ASSERT cannot appear in a function that returns a value.
    std::unique_ptr<HXConfig> Load(const QString &defaultNodes = QString()) const
    {
        auto config = std::make_unique<HXConfig>(HXConfig::Folders{ProgramFolder(), DataFolder()},
                                                 defaultNodes);
        EXPECT_TRUE(config->Load());
        return config;
    }

    std::unique_ptr<QSettings> MainFile() const
    {
        auto settings = std::make_unique<QSettings>(MainPath(), QSettings::IniFormat);
        // The UTF-8 codec makes Chinese node names read from disk compare equal to the literals.
        settings->setIniCodec("UTF-8");
        return settings;
    }

    // Three nodes, passwords saved, the middle one selected.
    void WriteThreeNodes() const
    {
        // The middle node holds the two-block cipher, so reading and blanking are checked on more
        // than one block size.
        WriteFile(MainPath(), QByteArray("[global]\ncount=3\nselected=1\nsave_passwd=1\n") +
                                  "[server0]\nnode_name=北京\nserver_addr=198.51.100.1\n"
                                  "server_port=55860\nuser=a\npassword=" +
                                  kCipherAscii +
                                  "\n"
                                  "[server1]\nnode_name=上海\nserver_addr=198.51.100.2\n"
                                  "server_port=55860\nuser=b\npassword=" +
                                  kCipherChinese +
                                  "\n"
                                  "[server2]\nnode_name=广州\nserver_addr=198.51.100.3\n"
                                  "server_port=443\nuser=c\npassword=" +
                                  kCipherAscii + "\n");
    }

    QTemporaryDir root_;
};

// Address and user are derived from the name, and the port is fixed, so nodes built from different
// names differ in every text field.
ServerNode Node(const QString &name, const QString &password = QString())
{
    ServerNode node;
    node.nodeName = name;
    node.serverAddr = name + ".example.cn";
    node.serverPort = "55860";
    node.user = "user-" + name;
    node.password = password;
    return node;
}

} // namespace

TEST_F(HXConfigTest, FirstStartCopiesTheTemplateOnceAndReadsIt)
{
    WriteFile(TemplatePath(), "[global]\ncount=1\nselected=0\nauto_login=1\n"
                              "[server0]\nnode_name=总部\nserver_addr=198.51.100.1\n"
                              "server_port=55860\nwechat_login=1\n"
                              "[log]\nlog_level=0\n");
    // Installed templates are often read-only; the copy must still take changes.
    QFile::setPermissions(TemplatePath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);

    // There is no main file yet, so the template must be copied to the main path.
    auto config = Load();
    ASSERT_TRUE(QFile::exists(MainPath()));
    // The copy must be writable even though the template was read-only.
    EXPECT_TRUE(QFile::permissions(MainPath()) & QFile::WriteOwner);
    ASSERT_EQ(1, config->GetNodeCount());
    EXPECT_EQ("总部", config->GetNode(0).nodeName);
    EXPECT_TRUE(config->GetNode(0).wechatLogin);
    EXPECT_TRUE(config->IsAutoLogin());
    EXPECT_EQ(0u, config->GetLogLevel());

    config->SetTipEnabled(true);
    // The template is made writable again only so WriteFile can replace it. Its new count of 0
    // would show up if the copy were redone.
    QFile::setPermissions(TemplatePath(), QFile::ReadOwner | QFile::WriteOwner);
    WriteFile(TemplatePath(), "[global]\ncount=0\n");
    config = Load();
    EXPECT_TRUE(config->IsTipEnabled());
    EXPECT_EQ(1, config->GetNodeCount()); // the existing file is never overwritten
}

TEST_F(HXConfigTest, FirstStartWithoutTemplateGivesTheDefaults)
{
    // Without a template every getter returns its default, and loading alone creates no main file.
    auto config = Load();
    EXPECT_EQ(0, config->GetNodeCount());
    EXPECT_EQ(0, config->GetSelectedIndex());
    EXPECT_EQ("", config->GetSelectedNode().serverAddr);
    EXPECT_EQ(1u, config->GetLogLevel());
    EXPECT_FALSE(config->IsSavePasswords());
    EXPECT_EQ(1080, config->GetAgent().port);
    EXPECT_EQ("", config->GetAgent().ip);
    EXPECT_FALSE(config->IsQrcodeLogin());
    EXPECT_EQ("QorvexSDP", config->GetProductName());
    EXPECT_FALSE(config->IsRegistrationShown());
    EXPECT_EQ("", config->GetEngine().tunIp);
    EXPECT_EQ("Chinese", config->GetLanguage());
    EXPECT_FALSE(QFile::exists(MainPath()));
}

TEST_F(HXConfigTest, MigratesTheOldSingleNodeLayout)
{
    // The old layout keeps one server in [global] with no count, and its selected index of 4
    // points past the single node.
    WriteFile(MainPath(), QByteArray("[global]\nserver_addr=198.51.100.9\nserver_port=8443\n"
                                     "user=zhangsan\nselected=4\npassword=") +
                              kCipherAscii + "\n");
    auto config = Load();
    ASSERT_EQ(1, config->GetNodeCount());
    const ServerNode node = config->GetSelectedNode();
    // The out-of-range selection falls back to 0, and the file check below shows it is also
    // written back.
    EXPECT_EQ(0, config->GetSelectedIndex());
    EXPECT_EQ("198.51.100.9", node.nodeName);
    EXPECT_EQ("198.51.100.9", node.serverAddr);
    EXPECT_EQ("8443", node.serverPort);
    EXPECT_EQ("zhangsan", node.user);
    EXPECT_EQ(kPlainAscii, node.password);
    EXPECT_EQ("", node.backupAddr);

    const auto file = MainFile();
    EXPECT_EQ(0, file->value("global/selected").toInt());
    EXPECT_EQ("198.51.100.9", file->value("global/server_addr").toString()); // old keys stay
    EXPECT_EQ(1, file->value("global/count").toInt()); // the migrated list is written at once
    EXPECT_EQ("198.51.100.9", file->value("server0/server_addr").toString());
}

TEST_F(HXConfigTest, AMigratedNodeSurvivesANodeAddedBeforeTheListIsSaved)
{
    WriteFile(MainPath(), QByteArray("[global]\nserver_addr=198.51.100.9\nserver_port=8443\n"
                                     "user=zhangsan\nsave_passwd=1\npassword=") +
                              kCipherAscii + "\n");
    // The temporary HXConfig is destroyed at the end of this statement, so the reload below reads
    // what it wrote.
    Load()->AppendNode(Node("新节点", "新密码"));

    auto config = Load();
    // The migrated node keeps index 0 and the appended node follows it; both passwords read back
    // because save_passwd is on.
    ASSERT_EQ(2, config->GetNodeCount());
    const ServerNode migrated = config->GetNode(0);
    EXPECT_EQ("198.51.100.9", migrated.nodeName);
    EXPECT_EQ("198.51.100.9", migrated.serverAddr);
    EXPECT_EQ("8443", migrated.serverPort);
    EXPECT_EQ("zhangsan", migrated.user);
    EXPECT_EQ(kPlainAscii, migrated.password);
    EXPECT_EQ("新节点", config->GetNode(1).nodeName);
    EXPECT_EQ("新密码", config->GetNode(1).password);
}

TEST_F(HXConfigTest, NodeCountIsCappedAtTheNodeGroupsPresent)
{
    const QByteArray twoNodes = "[server0]\nnode_name=a\nserver_addr=198.51.100.1\n"
                                "[server1]\nnode_name=b\nserver_addr=198.51.100.2\n";
    // The count is used only up to the number of consecutive server<N> groups. For example, count
    // 1 with two groups gives 1, count 1000000000 gives 2, and negative or non-numeric counts give
    // 0.
    const struct {
        const char *count;
        QByteArray nodes;
        int expected;
    } cases[] = {
        {"2", twoNodes, 2},
        {"1000000000", twoNodes, 2},
        {"1", twoNodes, 1},
        {"99999999999999", twoNodes, 2}, // beyond 32 bits: no wrap to 276447231
        {"-3", twoNodes, 0},
        {"two", twoNodes, 0},
        {"3", "[server0]\nnode_name=a\n[server2]\nnode_name=c\n", 1}, // stops at a gap
    };
    // The same main path is rewritten for each case, so no state carries over between cases.
    for (const auto &c : cases) {
        WriteFile(MainPath(), QByteArray("[global]\ncount=") + c.count + "\n" + c.nodes);
        auto config = Load();
        ASSERT_EQ(c.expected, config->GetNodeCount()) << c.count;
        if (c.expected > 0) {
            EXPECT_EQ("a", config->GetNode(0).nodeName) << c.count;
        }
    }
}

TEST_F(HXConfigTest, LoadCorrectsTheSelectionAndTheLogLevel)
{
    // With three nodes, a selection outside 0..2 becomes 0, so "3" and "7" do. A log level is kept
    // only in 0..4 and otherwise becomes 1; for example, selected "2" with level "5" gives 2 and
    // 1.
    const struct {
        const char *selected;
        const char *logLevel;
        int expectedSelected;
        unsigned expectedLevel;
    } cases[] = {
        {"7", "3", 0, 3},
        {"-1", "4", 0, 4},
        {"2", "5", 2, 1},
        {"1", "-1", 1, 1},
        {"x", "abc", 0, 1},
        {"3", "", 0, 1},
        // Beyond 32 bits: read as invalid, not wrapped to 2 and 3.
        {"4294967298", "4294967299", 0, 1},
    };
    for (const auto &c : cases) {
        WriteFile(MainPath(), QByteArray("[global]\ncount=3\nselected=") + c.selected +
                                  "\n[log]\nlog_level=" + c.logLevel +
                                  "\n[server0]\nuser=a\n[server1]\nuser=b\n[server2]\nuser=c\n");
        auto config = Load();
        EXPECT_EQ(c.expectedSelected, config->GetSelectedIndex()) << c.selected;
        EXPECT_EQ(c.expectedLevel, config->GetLogLevel()) << c.logLevel;
    }
}

TEST_F(HXConfigTest, SettersWriteAtOnce)
{
    WriteThreeNodes();
    {
        // This instance lives only in this scope and is destroyed before the final reload reads
        // the file.
        auto config = Load();
        EXPECT_TRUE(config->SetLogLevel(4));
        // The refused level 5 leaves the level at 4.
        EXPECT_FALSE(config->SetLogLevel(5));
        EXPECT_EQ(4u, config->GetLogLevel());
        config->SetTipEnabled(true);
        config->SetAutoLogin(true);
        EXPECT_TRUE(config->SetSelectedIndex(2));
        // With three nodes only indexes 0 to 2 are valid.
        EXPECT_FALSE(config->SetSelectedIndex(3));
        EXPECT_FALSE(config->SetSelectedIndex(-1));

        ServerNode edited = config->GetSelectedNode();
        // usedAddr is copied from the selected node's server address and checked after the reload.
        edited.usedAddr = edited.serverAddr;
        EXPECT_TRUE(config->ReplaceSelectedNode(edited));
        EXPECT_TRUE(config->ReplaceNode(0, Node("n0", "pw0")));
        EXPECT_FALSE(config->ReplaceNode(3, Node("none")));
        config->AppendNode(Node("新节点", "新密码"));
        // The fields in order are tunIp, port and driverType, as the checks after the reload read
        // them.
        config->SaveEngine(EngineConfig{"10.250.0.2", 7000, 2});
    }
    auto config = Load();
    EXPECT_EQ(4u, config->GetLogLevel());
    EXPECT_TRUE(config->IsTipEnabled());
    EXPECT_TRUE(config->IsAutoLogin());
    EXPECT_EQ(2, config->GetSelectedIndex());
    EXPECT_EQ("198.51.100.3", config->GetSelectedNode().usedAddr);
    ASSERT_EQ(4, config->GetNodeCount());
    EXPECT_EQ("n0", config->GetNode(0).nodeName);
    EXPECT_EQ("pw0", config->GetNode(0).password);
    EXPECT_EQ("新节点", config->GetNode(3).nodeName);
    EXPECT_EQ("新密码", config->GetNode(3).password);
    EXPECT_EQ("10.250.0.2", config->GetEngine().tunIp);
    EXPECT_EQ(7000, config->GetEngine().port);
    EXPECT_EQ(2, config->GetEngine().driverType);
    // Indexes outside the list give an empty node rather than failing.
    EXPECT_EQ("", config->GetNode(4).nodeName);
    EXPECT_EQ("", config->GetNode(-1).nodeName);
}

TEST_F(HXConfigTest, RemovingANodeKeepsOrMovesTheSelection)
{
    // Removing a node before the selection shifts the index down with that node. Removing the
    // selected node selects the one before it. Removing the first node while it is selected leaves
    // index -1 with no node selected.
    const struct {
        int selected;
        int removed;
        int expectedSelected;
        const char *expectedNode; // the node selected afterwards, "" for none
    } cases[] = {
        {1, 0, 0, "上海"}, // before the selected one: the same node stays selected
        {1, 1, 0, "北京"}, // the selected one: the one before it
        {1, 2, 1, "上海"}, // after the selected one: no change
        {0, 0, -1, ""},    // the first while selected: nothing until the next load
    };
    for (const auto &c : cases) {
        WriteThreeNodes();
        auto config = Load();
        ASSERT_TRUE(config->SetSelectedIndex(c.selected));
        EXPECT_TRUE(config->RemoveNode(c.removed));
        EXPECT_EQ(c.expectedSelected, config->GetSelectedIndex()) << c.removed;
        EXPECT_EQ(c.expectedNode, config->GetSelectedNode().nodeName) << c.removed;
        // The count in the file is rewritten at once: three nodes less one.
        EXPECT_EQ(2, MainFile()->value("global/count").toInt());
        // After any single removal only indexes 0 and 1 remain.
        EXPECT_FALSE(config->RemoveNode(2));
    }
    // A reload turns the -1 left by the last case into 0.
    auto config = Load();
    EXPECT_EQ(0, config->GetSelectedIndex());
}

TEST_F(HXConfigTest, NoPasswordOfARemovedNodeStaysOnDisk)
{
    WriteThreeNodes();
    {
        // This QSettings is destroyed at the end of the scope, which writes the stray groups to
        // disk before Load reads the file.
        const auto leftover = MainFile();
        leftover->setValue("server7/password", kCipherAscii);
        leftover->setValue("server/keep", 1); // not a node group
    }
    auto config = Load();
    // Removing node 0 renumbers the remaining nodes from server0 and deletes stray numbered groups
    // such as server7. A group named just "server" survives.
    ASSERT_TRUE(config->RemoveNode(0));

    const auto file = MainFile();
    EXPECT_EQ(2, file->value("global/count").toInt());
    EXPECT_EQ("上海", file->value("server0/node_name").toString());
    EXPECT_EQ("广州", file->value("server1/node_name").toString());
    const QStringList groups = file->childGroups();
    EXPECT_FALSE(groups.contains("server2"));
    EXPECT_FALSE(groups.contains("server7"));
    EXPECT_TRUE(groups.contains("server"));
}

TEST_F(HXConfigTest, TurningSavePasswordsOffBlanksEveryStoredPassword)
{
    WriteThreeNodes();
    auto config = Load();
    ASSERT_TRUE(config->IsSavePasswords());
    EXPECT_EQ(kPlainChinese, config->GetNode(1).password);

    // Turning saving off keeps each password key but writes it empty; passwords in memory stay.
    config->SetSavePasswords(false);
    const auto file = MainFile();
    EXPECT_EQ(0, file->value("global/save_passwd").toInt());
    for (int index = 0; index < 3; ++index) {
        const QString key = QString("server%1/password").arg(index);
        EXPECT_TRUE(file->contains(key)) << index;
        EXPECT_EQ("", file->value(key).toString()) << index;
    }
    EXPECT_EQ(kPlainChinese, config->GetNode(1).password); // still usable in this run

    // Turning saving back on must store the in-memory passwords again, since the reload decrypts
    // node 1's password.
    config->SetSavePasswords(true);
    EXPECT_EQ(kPlainChinese, Load()->GetNode(1).password);
}

TEST_F(HXConfigTest, ProxyIsStoredEncryptedAndAnEmptyAddressRemovesItsKeys)
{
    auto config = Load();
    AgentConfig agent;
    agent.ip = "192.0.2.10";
    agent.port = 3128;
    agent.user = "代理";
    agent.password = "代理密码";
    config->SaveAgent(agent);
    {
        const auto file = MainFile();
        EXPECT_EQ("192.0.2.10", file->value("global/agent_addr").toString());
        // The stored password only has to differ from the plain text; its form is checked only
        // through the reload.
        EXPECT_NE("代理密码", file->value("global/agent_password").toString());
    }
    const AgentConfig reloaded = Load()->GetAgent();
    EXPECT_EQ("192.0.2.10", reloaded.ip);
    EXPECT_EQ(3128, reloaded.port);
    EXPECT_EQ("代理", reloaded.user);
    EXPECT_EQ("代理密码", reloaded.password);

    // An empty address removes all four proxy keys, and a reload then falls back to port 1080.
    agent.ip.clear();
    config->SaveAgent(agent);
    const auto file = MainFile();
    for (const char *key :
         {"global/agent_addr", "global/agent_port", "global/agent_user", "global/agent_password"}) {
        EXPECT_FALSE(file->contains(key)) << key;
    }
    EXPECT_EQ(1080, Load()->GetAgent().port);
}

TEST_F(HXConfigTest, LoginParametersTryTheAddressThatAnsweredLastFirst)
{
    // ip is usedAddr when set, otherwise serverAddr, and backupip is the other of serverAddr and
    // backupAddr. For example, when used equals the backup, the backup is tried first and the
    // server address becomes backupip. A port that is empty or not a number gives 0.
    const struct {
        const char *backup;
        const char *used;
        const char *port;
        const char *ip;
        const char *backupip;
        int expectedPort;
    } cases[] = {
        {"198.51.100.2", "198.51.100.2", "55860", "198.51.100.2", "198.51.100.1", 55860},
        {"198.51.100.2", "198.51.100.1", "443", "198.51.100.1", "198.51.100.2", 443},
        {"198.51.100.2", "", "x", "198.51.100.1", "198.51.100.2", 0},
        {"", "", "", "198.51.100.1", "", 0},
    };
    auto config = Load();
    AgentConfig agent;
    agent.ip = "192.0.2.10";
    agent.port = 3128;
    config->SaveAgent(agent);
    for (const auto &c : cases) {
        ServerNode node = Node("n", "密码");
        node.serverAddr = "198.51.100.1";
        node.backupAddr = c.backup;
        node.usedAddr = c.used;
        node.serverPort = c.port;
        node.user = "张三";
        // Each case appends a node and selects it, so nodes from earlier cases stay in the list
        // but are not used.
        config->AppendNode(node);
        ASSERT_TRUE(config->SetSelectedIndex(config->GetNodeCount() - 1));

        const LoginParam param = config->GetLoginParam();
        EXPECT_EQ(c.ip, param.ip) << c.used;
        EXPECT_EQ(c.backupip, param.backupip) << c.used;
        EXPECT_EQ(c.expectedPort, param.port) << c.port;
        EXPECT_EQ("张三", param.user);
        EXPECT_EQ("密码", param.password);
        // The version and OS strings are fixed and do not depend on the node.
        EXPECT_EQ("3.8.1.0219", param.version);
        EXPECT_EQ("linux", param.osversion);
        EXPECT_EQ("192.0.2.10", param.agent.ip);
        EXPECT_EQ(3128, param.agent.port);
    }
}

TEST_F(HXConfigTest, PasswordsMatchTheIndependentVectorsAndReadBackAsUtf8)
{
    // With no product file, encryption must reproduce the vectors that were made outside this
    // code.
    const HXConfig config(HXConfig::Folders{ProgramFolder(), DataFolder()});
    EXPECT_EQ(kCipherAscii, config.Encrypt(kPlainAscii));
    EXPECT_EQ(kCipherChinese, config.Encrypt(QString::fromUtf8(kPlainChinese)));
    EXPECT_EQ(kPlainAscii, config.Decrypt(kCipherAscii));
    EXPECT_EQ(QString::fromUtf8(kPlainChinese), config.Decrypt(kCipherChinese));

    // Each of these decrypts to an empty string: empty input, input that is not Base64, and input
    // that is not whole 16-byte blocks.
    const char *const undecodable[] = {
        "",
        "AAAAAAAAAAAAAAAA",          // 16 characters or fewer: no whole block
        "not base64 at all !!!!!!!", // not Base64
        "Kbm4uGiDtCiPNqMSSehYcQAA",  // 18 bytes: not whole blocks
    };
    for (const char *text : undecodable) {
        EXPECT_EQ("", config.Decrypt(text)) << text;
    }
    // Empty input encrypts to empty text, not to a padded block.
    EXPECT_EQ("", config.Encrypt(""));
    const QString sixteen = "0123456789abcdef"; // a whole block needs no padding
    // Sixteen bytes need no padding, so one block gives 24 Base64 characters; an extra padding
    // block would have made 44.
    EXPECT_EQ(24, config.Encrypt(sixteen).size());
    EXPECT_EQ(sixteen, config.Decrypt(config.Encrypt(sixteen)));
}

TEST_F(HXConfigTest, ProductSettingsAndTheirPasswordKey)
{
    // owner=1 shows registration, name replaces the product name, and password_key replaces the
    // key that encrypts passwords.
    WriteFile(ProductPath(), "[main]\nname=示例安全接入\nowner=1\n"
                             "[security]\npassword_key=another key text\n");
    auto config = Load();
    EXPECT_TRUE(config->IsQrcodeLogin()); // 1 unless the file says otherwise
    EXPECT_EQ("示例安全接入", config->GetProductName());
    EXPECT_TRUE(config->IsRegistrationShown());

    const QString cipher = config->Encrypt(kPlainAscii);
    // The other key gives a different cipher for the same text, and its own ciphers still
    // round-trip.
    EXPECT_NE(kCipherAscii, cipher);
    EXPECT_EQ(kPlainAscii, config->Decrypt(cipher));
    // What the old key wrote no longer decrypts to text: no password rather than garbage.
    EXPECT_EQ("", config->Decrypt(kCipherAscii));
    EXPECT_EQ("", config->Decrypt(kCipherChinese));

    // qrcode=0 turns QR login off and an empty owner hides registration. With no name or key the
    // defaults return, including the original vector.
    WriteFile(ProductPath(), "[main]\nqrcode=0\nowner=\n");
    config = Load();
    EXPECT_FALSE(config->IsQrcodeLogin());
    EXPECT_EQ("QorvexSDP", config->GetProductName());
    EXPECT_FALSE(config->IsRegistrationShown());
    EXPECT_EQ(kCipherAscii, config->Encrypt(kPlainAscii));
}

TEST_F(HXConfigTest, LocationServiceIsBuiltInUnlessTheProductNamesAWebAddress)
{
    const QString builtIn = "http://pv.sohu.com/cityjson";
    EXPECT_EQ(builtIn, Load()->GetLocationServiceUrl());

    struct Case {
        QByteArray value;
        QString expected;
    };
    // Only http and https addresses replace the built-in service; another scheme, plain text or an
    // empty value keeps it.
    const Case cases[] = {
        {"http://127.0.0.1:8080/cityjson", "http://127.0.0.1:8080/cityjson"},
        {"https://lookup.example.cn/cityjson?ie=utf-8,gbk",
         "https://lookup.example.cn/cityjson?ie=utf-8,gbk"},
        {"file:///etc/passwd", builtIn},
        {"not an address", builtIn},
        {"", builtIn},
    };
    for (const Case &c : cases) {
        WriteFile(ProductPath(), "[location]\nservice_url=" + c.value + "\n");
        EXPECT_EQ(c.expected, Load()->GetLocationServiceUrl()) << c.value.constData();
    }
}

TEST_F(HXConfigTest, BuiltInNodeListFillsAnEmptyConfiguration)
{
    // Entries are separated by commas, and '&' splits the main address from a backup. A trailing
    // '-<port>' after the backup gives the port, otherwise 55860. The third entry shows that
    // hyphens inside host names are not read as ports.
    auto config = Load("ctrl.example.cn&ctrl-bak.example.cn-8443,198.51.100.7,"
                       "my-ctrl.example.cn&198.51.100.8");
    ASSERT_EQ(3, config->GetNodeCount());
    const struct {
        const char *name;
        const char *main;
        const char *backup;
        const char *port;
    } expected[] = {
        {"ctrl.example.cn", "ctrl.example.cn", "ctrl-bak.example.cn", "8443"},
        {"198.51.100.7", "198.51.100.7", "", "55860"},
        {"my-ctrl.example.cn", "my-ctrl.example.cn", "198.51.100.8", "55860"},
    };
    for (int index = 0; index < 3; ++index) {
        const ServerNode node = config->GetNode(index);
        EXPECT_EQ(expected[index].name, node.nodeName);
        EXPECT_EQ(expected[index].main, node.serverAddr);
        EXPECT_EQ(expected[index].backup, node.backupAddr);
        EXPECT_EQ(expected[index].port, node.serverPort);
    }
    // The built-in list is written to the main file at once.
    EXPECT_EQ(3, MainFile()->value("global/count").toInt());

    // A configuration with nodes of its own keeps them.
    EXPECT_EQ(3, Load("other.example.cn")->GetNodeCount());
    // Nodes saved by the earlier load are kept, and this list is ignored.
    EXPECT_EQ("ctrl.example.cn", Load("other.example.cn")->GetNode(0).serverAddr);
}

// Only four dot-separated decimal parts, each 0 to 255, are accepted, and a leading zero is
// allowed. Surrounding spaces, a prefix length, or a missing or extra part are rejected.
TEST(HXConfigIPv4, AcceptsOnlyWholeDottedQuads)
{
    const struct {
        const char *text;
        bool valid;
    } cases[] = {
        {"192.168.1.1", true}, {"0.0.0.0", true},    {"255.255.255.255", true},
        {"10.0.0.01", true},   {"256.1.1.1", false}, {"1.2.3", false},
        {"1.2.3.4.5", false},  {" 1.2.3.4", false},  {"1.2.3.4 ", false},
        {"a.b.c.d", false},    {"", false},          {"1.2.3.4/24", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.valid, HXConfig::IsIPv4(c.text)) << c.text;
    }
}
