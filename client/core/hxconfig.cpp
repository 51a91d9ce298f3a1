/*
 * Loads and saves the client's settings in two INI files: the main file with preferences,
 * controller nodes and proxy, and the engine file. Load runs the readers in a fixed order: product
 * settings first, because they set the AES key that decrypts stored passwords, then the template
 * copy, the preferences, the nodes, the proxy and the engine. Each reader and each setter opens
 * its own short-lived QSettings, changes it and flushes it at once, so no QSettings object is kept
 * between calls. Node changes go through WriteNode, either for one node plus the count or, in
 * SaveNodes, for the whole list with stale groups removed.
 */
#include "hxconfig.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QTextCodec>
#include <QUrl>
#include <limits>
#include <openssl/evp.h>

#include "base/hxlog.h"
#include "hxglobal.h"
#include "platformsdk.h"

namespace {

// Node list built into the program; empty in this build.
const char kBuiltInNodes[] = "";

const char kDefaultProductName[] = "QorvexSDP";
// The key text of earlier versions, kept as the default so that their files
// stay readable.
const char kDefaultPasswordKey[] = "Qm7RxT2vLpWe";
// Public-address lookup service; it answers "var <name> = {"cip": ...};".
const char kDefaultLocationServiceUrl[] = "http://pv.sohu.com/cityjson";
const char kDefaultNodePort[] = "55860";
const int kDefaultAgentPort = 1080;
// Index into the five levels 0 to 4 that kLogLevelCount allows; also the fallback for an absent or
// out-of-range stored level.
const unsigned kDefaultLogLevel = 1;
const unsigned kLogLevelCount = 5;
// AES block size in bytes; Encrypt pads to it and Decrypt requires whole multiples of it.
const int kAesBlock = 16;

const char kCount[] = "global/count";
const char kSelected[] = "global/selected";
const char kSavePasswd[] = "global/save_passwd";
const char kAutoLogin[] = "global/auto_login";
const char kLanguage[] = "translation/language";
const char kTipEnable[] = "tip/enable";
const char kLogLevel[] = "log/log_level";
const char kAgentAddr[] = "global/agent_addr";
const char kAgentPort[] = "global/agent_port";
const char kAgentUser[] = "global/agent_user";
const char kAgentPassword[] = "global/agent_password";

// Every file access goes through here, so the main, engine and product files are all read and
// written as UTF-8 INI.
std::unique_ptr<QSettings> OpenIni(const QString &path)
{
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    settings->setIniCodec("UTF-8");
    return settings;
}

// Writes pending changes now, so that a failure can be reported.
void Flush(QSettings &settings)
{
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        HXLOG_ERROR("cannot write %s", settings.fileName().toUtf8().constData());
    }
}

// QVariant::toInt wraps numbers beyond 32 bits (99999999999999 reads as
// 276447231), so integers are parsed from the text with overflow checked.
qint64 ReadInt64(const QSettings &settings, const QString &key, qint64 fallback)
{
    bool ok = false;
    // Parsing the text lets a missing key (empty text) or a non-number fall back; surrounding
    // spaces are trimmed first, so " 3 " reads as 3.
    const qint64 value = settings.value(key).toString().trimmed().toLongLong(&ok);
    return ok ? value : fallback;
}

int ReadInt(const QSettings &settings, const QString &key, int fallback)
{
    const qint64 value = ReadInt64(settings, key, fallback);
    // A value that fits in 64 bits but not in int, such as 99999999999999, gives the fallback
    // instead of a truncated number.
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()
               ? static_cast<int>(value)
               : fallback;
}

bool ReadFlag(const QSettings &settings, const QString &key, bool fallback = false)
{
    // Only an absent key gives the fallback; a present key goes through QVariant::toBool, so an
    // empty text, "0" or "false" read as false.
    return settings.contains(key) ? settings.value(key).toBool() : fallback;
}

QString ReadText(const QSettings &settings, const QString &key)
{
    return settings.value(key).toString();
}

std::string Utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

// An unquoted INI value with a comma reads back as a list.
QString ReadJoinedText(const QSettings &settings, const QString &key)
{
    // A URL whose query holds commas would otherwise come back as a list and lose everything after
    // its first element.
    return settings.value(key).toStringList().join(QLatin1Char(','));
}

bool IsWebUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    // StrictMode plus a non-empty host and an http or https scheme rejects relative paths, file
    // URLs and malformed text.
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

QString NodeGroup(int index)
{
    return QStringLiteral("server%1").arg(index);
}

QString NodeKey(int index, const char *name)
{
    return NodeGroup(index) + QLatin1Char('/') + QLatin1String(name);
}

// AES-128-ECB over whole blocks, no padding of its own.
QByteArray AesEcb(const QByteArray &key, const QByteArray &data, bool encrypt)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(key.constData());
    // With no IV and ECB mode, encrypt selects the direction; the key must be 16 bytes, which the
    // MD5 hash in aesKey_ always gives.
    if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, keyBytes, nullptr,
                                      encrypt ? 1 : 0) != 1) {
        return QByteArray();
    }
    // Padding is off, so data whose size is not a whole number of blocks makes the final step fail
    // and the result is empty; Encrypt pads beforehand and Decrypt checks the size for this
    // reason.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    // One spare block of room covers what the cipher may write beyond the input size.
    QByteArray out(data.size() + kAesBlock, '\0');
    auto *outBytes = reinterpret_cast<unsigned char *>(out.data());
    int written = 0;
    int finalWritten = 0;
    if (EVP_CipherUpdate(context.get(), outBytes, &written,
                         reinterpret_cast<const unsigned char *>(data.constData()),
                         data.size()) != 1 ||
        EVP_CipherFinal_ex(context.get(), outBytes + written, &finalWritten) != 1) {
        return QByteArray();
    }
    // Shrinks the buffer to the bytes the cipher actually produced.
    out.resize(written + finalWritten);
    return out;
}

} // namespace

HXConfig::Folders HXConfig::InstalledFolders()
{
    return Folders{QCoreApplication::applicationDirPath(), HXDataFolder()};
}

HXConfig::HXConfig() : HXConfig(InstalledFolders(), QString::fromUtf8(kBuiltInNodes)) {}

HXConfig::HXConfig(Folders folders, QString defaultNodes)
    : folders_(std::move(folders)), defaultNodes_(std::move(defaultNodes)),
      mainPath_(folders_.data + QStringLiteral("/config/hxconfig.ini")),
      enginePath_(folders_.data + QStringLiteral("/config/engineconfig.ini")),
      aesKey_(QCryptographicHash::hash(kDefaultPasswordKey, QCryptographicHash::Md5)),
      productName_(QString::fromLatin1(kDefaultProductName)),
      locationServiceUrl_(QString::fromLatin1(kDefaultLocationServiceUrl))
{
    agent_.port = kDefaultAgentPort;
}

HXConfig::~HXConfig() = default;

std::unique_ptr<QSettings> HXConfig::OpenMain() const
{
    return OpenIni(mainPath_);
}

bool HXConfig::Load()
{
    // The password key comes first: the node and proxy passwords need it.
    ReadProductSettings();
    CopyTemplateIfMissing();
    ReadPreferences();
    ReadNodes();
    if (nodes_.isEmpty()) {
        ApplyDefaultNodes();
    }
    // A stored selection outside the list, including after the list came from the migration or the
    // defaults, falls back to the first node; with no nodes at all selected_ is still 0 and
    // GetSelectedNode yields an empty node.
    if (selected_ < 0 || selected_ >= nodes_.size()) {
        selected_ = 0;
    }
    ReadAgent();
    ReadEngine();
    // Failures inside the readers are only logged, so callers can treat the return as always
    // successful.
    return true;
}

void HXConfig::ReadProductSettings()
{
    // Every product value is reset first, so the defaults apply whenever product.ini is absent or
    // lacks a key.
    qrcodeLogin_ = false;
    productName_ = QString::fromLatin1(kDefaultProductName);
    registrationShown_ = false;
    locationServiceUrl_ = QString::fromLatin1(kDefaultLocationServiceUrl);
    QString keyText = QString::fromLatin1(kDefaultPasswordKey);

    const QString path = folders_.program + QStringLiteral("/extra/config/product.ini");
    if (QFile::exists(path)) {
        const std::unique_ptr<QSettings> product = OpenIni(path);
        // Unlike the other flags, QR login defaults to true when the product file exists but omits
        // the key, and to false when there is no file.
        qrcodeLogin_ = ReadFlag(*product, QStringLiteral("main/qrcode"), true);
        productName_ = product->value(QStringLiteral("main/name"), productName_).toString();
        registrationShown_ = ReadFlag(*product, QStringLiteral("main/owner"));
        const QString configuredKey = ReadText(*product, QStringLiteral("security/password_key"));
        // An empty configured key text keeps the default key text.
        if (!configuredKey.isEmpty()) {
            keyText = configuredKey;
        }
        const QString locationUrl =
            ReadJoinedText(*product, QStringLiteral("location/service_url")).trimmed();
        if (IsWebUrl(locationUrl)) {
            locationServiceUrl_ = locationUrl;
        } else if (!locationUrl.isEmpty()) {
            HXLOG_ERROR("ignoring location/service_url %s: not an http(s) address",
                        locationUrl.toUtf8().constData());
        }
    }
    // Hashing to MD5 turns a key text of any length into the 16-byte key AES-128 needs.
    aesKey_ = QCryptographicHash::hash(keyText.toUtf8(), QCryptographicHash::Md5);
}

void HXConfig::CopyTemplateIfMissing() const
{
    const QString templatePath = folders_.program + QStringLiteral("/../etc/hxconfig.ini");
    // The template is copied only on first run: an existing main file is never overwritten, and a
    // missing template is not an error.
    if (QFile::exists(mainPath_) || !QFile::exists(templatePath)) {
        return;
    }
    const QString folder = QFileInfo(mainPath_).absolutePath();
    // A failure either to create the config folder or to copy the file is logged, and loading goes
    // on with defaults.
    if (!HXPathUtil::mkdirs(folder.toLocal8Bit().toStdString()) ||
        !QFile::copy(templatePath, mainPath_)) {
        HXLOG_ERROR("cannot copy the configuration template to %s", mainPath_.toUtf8().constData());
    }
}

void HXConfig::ReadPreferences()
{
    const std::unique_ptr<QSettings> settings = OpenMain();
    savePasswords_ = ReadFlag(*settings, kSavePasswd);
    autoLogin_ = ReadFlag(*settings, kAutoLogin);
    language_ = ReadText(*settings, kLanguage);
    tipEnabled_ = ReadFlag(*settings, kTipEnable);
    selected_ = ReadInt(*settings, kSelected, 0);

    const int level = ReadInt(*settings, kLogLevel, kDefaultLogLevel);
    // A stored level outside 0 to 4, such as 7 or -1, is replaced by the default level 1 in
    // memory; the file keeps its value.
    logLevel_ = level >= 0 && static_cast<unsigned>(level) < kLogLevelCount
                    ? static_cast<unsigned>(level)
                    : kDefaultLogLevel;
}

void HXConfig::ReadNodes()
{
    nodes_.clear();
    const std::unique_ptr<QSettings> settings = OpenMain();
    // No count key means the file predates the node list, so the old single-node layout is tried
    // instead.
    if (!settings->contains(kCount)) {
        MigrateOldLayout(*settings);
        return;
    }
    // A damaged or hostile count must not make us read (and keep) millions of
    // empty nodes: nodes are read only while their groups exist.
    const qint64 count = ReadInt64(*settings, kCount, 0);
    const QStringList groups = settings->childGroups();
    int index = 0;
    // Stops at the first missing group: with a count of 1000000 and only groups server0 and
    // server1, two nodes are read and the warning below is logged.
    for (; index < count && groups.contains(NodeGroup(index)); ++index) {
        ServerNode node;
        node.nodeName = ReadText(*settings, NodeKey(index, "node_name"));
        node.serverAddr = ReadText(*settings, NodeKey(index, "server_addr"));
        node.backupAddr = ReadText(*settings, NodeKey(index, "backup_addr"));
        node.usedAddr = ReadText(*settings, NodeKey(index, "used_addr"));
        node.serverPort = ReadText(*settings, NodeKey(index, "server_port"));
        node.user = ReadText(*settings, NodeKey(index, "user"));
        // The key must already hold the product key here; a password encrypted with another key
        // reads as empty.
        node.password = Decrypt(ReadText(*settings, NodeKey(index, "password")));
        node.wechatLogin = ReadFlag(*settings, NodeKey(index, "wechat_login"));
        nodes_.append(node);
    }
    if (index < count) {
        HXLOG_WARN("%s is %lld but only %d node groups follow it; reading %d nodes", kCount,
                   static_cast<long long>(count), index, index);
    }
}

// Earlier versions kept a single node under "global". The migrated list is
// written at once: were it kept in memory only, a node appended before the
// next full save would become node 0 on disk and the migrated one would be
// lost. The old keys stay in the file.
void HXConfig::MigrateOldLayout(const QSettings &settings)
{
    const QString address = ReadText(settings, QStringLiteral("global/server_addr"));
    if (address.isEmpty()) {
        return;
    }
    ServerNode node;
    node.nodeName = address;
    node.serverAddr = address;
    node.serverPort = ReadText(settings, QStringLiteral("global/server_port"));
    node.user = ReadText(settings, QStringLiteral("global/user"));
    node.password = Decrypt(ReadText(settings, QStringLiteral("global/password")));
    nodes_.append(node);
    selected_ = 0;
    SaveNodes();
}

void HXConfig::ApplyDefaultNodes()
{
    // Empty entries from doubled or trailing commas are skipped, and an empty list adds nothing
    // and writes nothing.
    const QStringList entries = defaultNodes_.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (entries.isEmpty()) {
        return;
    }
    // Host names may hold "-", so only a number after the last one is a port.
    static const QRegularExpression portSuffix(QStringLiteral("-(\\d+)$"));
    for (const QString &entry : entries) {
        QString addresses = entry.trimmed();
        QString port = QString::fromLatin1(kDefaultNodePort);
        const QRegularExpressionMatch match = portSuffix.match(addresses);
        if (match.hasMatch()) {
            // For "host1&host2-9000" the port is 9000 and "host1&host2" remains; for "my-host"
            // nothing matches and the default port is used.
            port = match.captured(1);
            addresses.chop(match.capturedLength(0));
        }
        ServerNode node;
        node.serverAddr = addresses.section(QLatin1Char('&'), 0, 0);
        // Everything after the first '&' becomes the backup text, so "a&b&c" gives backup "b&c".
        node.backupAddr = addresses.section(QLatin1Char('&'), 1);
        node.nodeName = node.serverAddr;
        node.serverPort = port;
        nodes_.append(node);
    }
    // Writing the defaults at once gives the file a count, so the next load reads them as ordinary
    // nodes.
    SaveNodes();
}

void HXConfig::ReadAgent()
{
    const std::unique_ptr<QSettings> settings = OpenMain();
    agent_.ip = Utf8(ReadText(*settings, kAgentAddr));
    // When SaveAgent has removed the keys, this gives the default port 1080.
    agent_.port = ReadInt(*settings, kAgentPort, kDefaultAgentPort);
    agent_.user = Utf8(ReadText(*settings, kAgentUser));
    agent_.password = Utf8(Decrypt(ReadText(*settings, kAgentPassword)));
}

void HXConfig::ReadEngine()
{
    const std::unique_ptr<QSettings> settings = OpenIni(enginePath_);
    engine_.tunIp = ReadText(*settings, QStringLiteral("global/tun_ip"));
    engine_.port = ReadInt(*settings, QStringLiteral("global/port"), 0);
    engine_.driverType = ReadInt(*settings, QStringLiteral("global/driver_type"), 0);
}

QString HXConfig::GetLanguage()
{
    // language_ is overwritten on every call, so the value ReadPreferences loaded never reaches
    // callers.
    language_ = QStringLiteral("Chinese");
    return language_;
}

bool HXConfig::SetLogLevel(unsigned level)
{
    if (level >= kLogLevelCount) {
        return false;
    }
    const std::unique_ptr<QSettings> settings = OpenMain();
    // The file is written before the member, so a refused level changes neither.
    settings->setValue(kLogLevel, level);
    Flush(*settings);
    logLevel_ = level;
    return true;
}

void HXConfig::SetTipEnabled(bool enabled)
{
    const std::unique_ptr<QSettings> settings = OpenMain();
    settings->setValue(kTipEnable, enabled ? 1 : 0);
    Flush(*settings);
    tipEnabled_ = enabled;
}

void HXConfig::SetAutoLogin(bool enabled)
{
    const std::unique_ptr<QSettings> settings = OpenMain();
    settings->setValue(kAutoLogin, enabled ? 1 : 0);
    Flush(*settings);
    autoLogin_ = enabled;
}

void HXConfig::SetSavePasswords(bool enabled)
{
    savePasswords_ = enabled;
    // SaveNodes writes the save_passwd flag and rewrites every node's password key to match it.
    SaveNodes();
}

ServerNode HXConfig::GetNode(int index) const
{
    return index >= 0 && index < nodes_.size() ? nodes_.at(index) : ServerNode();
}

bool HXConfig::SetSelectedIndex(int index)
{
    if (index < 0 || index >= nodes_.size()) {
        return false;
    }
    selected_ = index;
    // Only the selection key is written; the node groups are untouched.
    const std::unique_ptr<QSettings> settings = OpenMain();
    settings->setValue(kSelected, selected_);
    Flush(*settings);
    return true;
}

void HXConfig::WriteNode(QSettings &settings, int index) const
{
    const ServerNode &node = nodes_.at(index);
    settings.setValue(NodeKey(index, "node_name"), node.nodeName);
    settings.setValue(NodeKey(index, "server_addr"), node.serverAddr);
    settings.setValue(NodeKey(index, "backup_addr"), node.backupAddr);
    settings.setValue(NodeKey(index, "used_addr"), node.usedAddr);
    settings.setValue(NodeKey(index, "server_port"), node.serverPort);
    settings.setValue(NodeKey(index, "user"), node.user);
    settings.setValue(NodeKey(index, "password"),
                      savePasswords_ ? Encrypt(node.password) : QString());
    settings.setValue(NodeKey(index, "wechat_login"), node.wechatLogin ? 1 : 0);
}

void HXConfig::WriteNodeAndCount(int index) const
{
    const std::unique_ptr<QSettings> settings = OpenMain();
    // Writes the count with the node, so an appended node at the end is found by the next
    // ReadNodes; the selection and save flag keys are not touched.
    settings->setValue(kCount, nodes_.size());
    WriteNode(*settings, index);
    Flush(*settings);
}

void HXConfig::SaveNodes() const
{
    const std::unique_ptr<QSettings> settings = OpenMain();
    settings->setValue(kCount, nodes_.size());
    settings->setValue(kSelected, selected_);
    settings->setValue(kSavePasswd, savePasswords_ ? 1 : 0);
    for (int index = 0; index < nodes_.size(); ++index) {
        WriteNode(*settings, index);
    }
    // A removed node's keys, its password among them, must not stay behind.
    static const QRegularExpression nodeGroup(QStringLiteral("^server(0|[1-9]\\d*)$"));
    for (const QString &group : settings->childGroups()) {
        const QRegularExpressionMatch match = nodeGroup.match(group);
        // After removing one of three nodes the list has two, so server2 is removed; the pattern
        // excludes leading zeros, so a group like server01 is never matched and is left alone.
        if (match.hasMatch() && match.captured(1).toLongLong() >= nodes_.size()) {
            settings->remove(group);
        }
    }
    Flush(*settings);
}

void HXConfig::AppendNode(const ServerNode &node)
{
    nodes_.append(node);
    // The new node's index is the last one, size minus one.
    WriteNodeAndCount(nodes_.size() - 1);
}

bool HXConfig::ReplaceNode(int index, const ServerNode &node)
{
    if (index < 0 || index >= nodes_.size()) {
        return false;
    }
    nodes_[index] = node;
    WriteNodeAndCount(index);
    return true;
}

bool HXConfig::ReplaceSelectedNode(const ServerNode &node)
{
    return ReplaceNode(selected_, node);
}

bool HXConfig::RemoveNode(int index)
{
    if (index < 0 || index >= nodes_.size()) {
        return false;
    }
    // Shifting the selection keeps it on the same node when an earlier one is removed; removing
    // the selected node itself moves it to the one before.
    if (index <= selected_) {
        --selected_;
    }
    nodes_.removeAt(index);
    SaveNodes();
    return true;
}

void HXConfig::SaveAgent(const AgentConfig &agent)
{
    agent_ = agent;
    const std::unique_ptr<QSettings> settings = OpenMain();
    // An empty proxy address removes all four keys, while agent_ keeps the other fields exactly as
    // passed.
    if (agent.ip.empty()) {
        for (const char *key : {kAgentAddr, kAgentPort, kAgentUser, kAgentPassword}) {
            settings->remove(key);
        }
    } else {
        settings->setValue(kAgentAddr, QString::fromStdString(agent.ip));
        settings->setValue(kAgentPort, agent.port);
        settings->setValue(kAgentUser, QString::fromStdString(agent.user));
        // The proxy password is always encrypted and stored, regardless of the save-passwords
        // preference.
        settings->setValue(kAgentPassword, Encrypt(QString::fromStdString(agent.password)));
    }
    Flush(*settings);
}

void HXConfig::SaveEngine(const EngineConfig &engine)
{
    const std::unique_ptr<QSettings> settings = OpenIni(enginePath_);
    settings->setValue(QStringLiteral("global/tun_ip"), engine.tunIp);
    settings->setValue(QStringLiteral("global/port"), engine.port);
    settings->setValue(QStringLiteral("global/driver_type"), engine.driverType);
    Flush(*settings);
    // The member changes only after the file has been written and flushed.
    engine_ = engine;
}

QString HXConfig::Encrypt(const QString &text) const
{
    QByteArray plain = text.toUtf8();
    const int tail = plain.size() % kAesBlock;
    if (tail != 0) {
        // Zero padding: "abc" is 3 bytes, gets 13 zero bytes, and encrypts to one 16-byte block,
        // which is 24 Base64 characters.
        plain.append(QByteArray(kAesBlock - tail, '\0'));
    }
    return QString::fromLatin1(AesEcb(aesKey_, plain, true).toBase64());
}

QString HXConfig::Decrypt(const QString &text) const
{
    // One encrypted block is already 24 Base64 characters.
    if (text.size() <= kAesBlock) {
        return QString();
    }
    const QByteArray::FromBase64Result cipher = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Invalid Base64, an empty result or a length that is not a whole number of blocks gives the
    // empty text without decrypting.
    if (!cipher || cipher.decoded.isEmpty() || cipher.decoded.size() % kAesBlock != 0) {
        return QString();
    }
    QByteArray plain = AesEcb(aesKey_, cipher.decoded, false);
    const int end = plain.indexOf('\0');
    if (end >= 0) {
        // Zero padding is removed by cutting at the first zero byte, so a password with an
        // embedded zero byte comes back cut short there.
        plain.truncate(end);
    }
    // Garbage from another key is rarely UTF-8: treat it as no password.
    QTextCodec::ConverterState state;
    const QString password =
        QTextCodec::codecForName("UTF-8")->toUnicode(plain.constData(), plain.size(), &state);
    // Any invalid or incomplete UTF-8 sequence makes the whole password empty rather than partly
    // decoded.
    return state.invalidChars == 0 && state.remainingChars == 0 ? password : QString();
}

bool HXConfig::IsIPv4(const QString &text)
{
    static const QRegularExpression address(QRegularExpression::anchoredPattern(QStringLiteral(
        "((2[0-4]\\d|25[0-5]|[01]?\\d\\d?)\\.){3}(2[0-4]\\d|25[0-5]|[01]?\\d\\d?)")));
    return address.match(text).hasMatch();
}

bool HXConfig::IsPort(const QString &text)
{
    constexpr int kMaxPort = 65535;
    bool number = false;
    const int port = text.toInt(&number);
    // Besides the 1 to 65535 range, a leading '+' is refused, so "+80" fails while "80" passes.
    return number && port >= 1 && port <= kMaxPort && !text.startsWith(QLatin1Char('+'));
}

LoginParam HXConfig::GetLoginParam() const
{
    const ServerNode node = GetSelectedNode();
    // For a node with server "a", backup "b" and used address "b", ip becomes "b" and backupip
    // "a"; when the used address is empty or differs from the backup, the server address goes
    // first.
    const bool backupFirst = !node.usedAddr.isEmpty() && node.usedAddr == node.backupAddr;

    LoginParam param;
    param.ip = Utf8(backupFirst ? node.usedAddr : node.serverAddr);
    param.backupip = Utf8(backupFirst ? node.serverAddr : node.backupAddr);
    bool ok = false;
    const int port = node.serverPort.toInt(&ok);
    // A port text that is not a number gives port 0 rather than failing the login parameters.
    param.port = ok ? port : 0;
    param.user = Utf8(node.user);
    param.password = Utf8(node.password);
    param.version = kHXClientVersion;
    param.osversion = kHXClientOs;
    param.agent = agent_;
    return param;
}
