#ifndef HXCONFIG_H
#define HXCONFIG_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

#include "session/hxprotocolrecords.h"

class QSettings;

// One configured controller node.
struct ServerNode {
    QString nodeName;
    QString serverAddr;
    QString backupAddr;
    QString usedAddr;   // the address the client used last for this node
    QString serverPort; // decimal text
    QString user;
    QString password; // plain in memory, encrypted on disk
    bool wechatLogin = false;
};

// Settings of the tunnel engine, kept in their own file.
struct EngineConfig {
    QString tunIp;
    int port = 0;
    int driverType = 0;
};

// Everything the client keeps between runs: controller nodes with their
// remembered credentials, the proxy, the user's preferences, the engine
// settings and the product settings shipped beside the program. Every change
// is written at once through a fresh QSettings (INI, UTF-8), so the files on
// disk always hold the last change. Used from the GUI thread only.
//
// The proxy (AgentConfig) texts are UTF-8; its port defaults to 1080.
class HXConfig {
public:
    // Where the files live. The program folder holds the template
    // ("../etc/hxconfig.ini") and the product settings
    // ("extra/config/product.ini"); the data folder holds "config/hxconfig.ini"
    // and "config/engineconfig.ini".
    struct Folders {
        QString program;
        QString data;
    };
    // The running program's folder and the user's data folder.
    static Folders InstalledFolders();

    // The installed folders and the node list built into the program.
    HXConfig();
    // defaultNodes: the node list to apply when the configuration has none,
    // as "main[&backup][-port],..." (port 55860 when absent).
    explicit HXConfig(Folders folders, QString defaultNodes = QString());
    ~HXConfig();

    // Reads every file; a missing file leaves the defaults. Returns true.
    bool Load();

    QString GetConfigPath() const { return mainPath_; }
    const Folders &GetFolders() const { return folders_; }

    // Preferences.
    // The client's texts are Chinese whatever the file says.
    QString GetLanguage();
    unsigned GetLogLevel() const { return logLevel_; }
    // Levels above 4 are refused.
    bool SetLogLevel(unsigned level);
    bool IsTipEnabled() const { return tipEnabled_; }
    void SetTipEnabled(bool enabled);
    bool IsAutoLogin() const { return autoLogin_; }
    void SetAutoLogin(bool enabled);
    bool IsSavePasswords() const { return savePasswords_; }
    // Rewrites every node, so turning it off blanks every stored password.
    void SetSavePasswords(bool enabled);

    // Product settings, read only.
    bool IsQrcodeLogin() const { return qrcodeLogin_; }
    QString GetProductName() const { return productName_; }
    bool IsRegistrationShown() const { return registrationShown_; }
    // Address of the public-address lookup service ("location/service_url");
    // the built-in service unless the installation names a valid http(s) URL.
    QString GetLocationServiceUrl() const { return locationServiceUrl_; }

    // Controller nodes. An index outside the list yields an empty node.
    int GetNodeCount() const { return nodes_.size(); }
    QList<ServerNode> GetNodes() const { return nodes_; }
    ServerNode GetNode(int index) const;
    int GetSelectedIndex() const { return selected_; }
    ServerNode GetSelectedNode() const { return GetNode(selected_); }
    // An index outside the list is ignored (false).
    bool SetSelectedIndex(int index);
    void AppendNode(const ServerNode &node);
    bool ReplaceNode(int index, const ServerNode &node);
    bool ReplaceSelectedNode(const ServerNode &node);
    // Removing the selected node, or one before it, moves the selection one
    // up; removing node 0 while it is selected leaves no node selected (-1)
    // until the next load.
    bool RemoveNode(int index);

    // Proxy: an empty address means no proxy and removes its keys.
    AgentConfig GetAgent() const { return agent_; }
    void SaveAgent(const AgentConfig &agent);

    EngineConfig GetEngine() const { return engine_; }
    void SaveEngine(const EngineConfig &engine);

    // Password protection of the stored passwords (AES-128-ECB, zero padding,
    // Base64). The key text comes from the product settings
    // ("security/password_key"), by default the one earlier versions used.
    QString Encrypt(const QString &text) const;
    // A text that does not decrypt to UTF-8 gives the empty text.
    QString Decrypt(const QString &text) const;

    static bool IsIPv4(const QString &text);
    // A decimal port number from 1 to 65535.
    static bool IsPort(const QString &text);

    // Login parameters from the selected node and the proxy. A node whose
    // backup address answered last time is tried on it first.
    LoginParam GetLoginParam() const;

private:
    std::unique_ptr<QSettings> OpenMain() const;
    void ReadProductSettings();
    void CopyTemplateIfMissing() const;
    void ReadPreferences();
    void ReadNodes();
    void MigrateOldLayout(const QSettings &settings);
    void ApplyDefaultNodes();
    void ReadAgent();
    void ReadEngine();
    void WriteNode(QSettings &settings, int index) const;
    void WriteNodeAndCount(int index) const;
    void SaveNodes() const;

    Folders folders_;
    QString defaultNodes_;
    QString mainPath_;
    QString enginePath_;
    QByteArray aesKey_;

    QString language_;
    unsigned logLevel_ = 1;
    bool tipEnabled_ = false;
    bool autoLogin_ = false;
    bool qrcodeLogin_ = false;
    bool savePasswords_ = false;
    int selected_ = 0;
    AgentConfig agent_;
    QList<ServerNode> nodes_;
    QString productName_;
    bool registrationShown_ = false;
    QString locationServiceUrl_;
    EngineConfig engine_;
};

#endif // HXCONFIG_H
