// The server-node list, the node and proxy editor, and how the login window
// uses them: every change checked in the "hxconfig.ini" the user keeps.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "login/hxloginframe.h"
#include "login/hxloginmutilnodewidget.h"
#include "login/hxmessageboxwidget.h"
#include "login/hxmutilnodeitemwidget.h"
#include "login/hxserverconfigdialog.h"
#include "window_testbed.h"

using ui_test::Child;
using ui_test::RecordingServer;
using ui_test::WhenShown;

namespace {

void Click(QWidget *parent, const char *button)
{
    QTest::mouseClick(Child<QPushButton>(parent, button), Qt::LeftButton);
}

// Unlike the other file's helper, this one emits no editingFinished: the checks here run on the OK
// click or Return.
void Type(QWidget *parent, const char *edit, const QString &text)
{
    auto *line = Child<QLineEdit>(parent, edit);
    line->clear();
    QTest::keyClicks(line, text);
}

// Spaces, quotes and braces: outside the login password's characters.
const QString kProxySecret = QStringLiteral("proxy secret \"{x}\"");

// A node on port 55860 whose user is the name plus "-user", so "b" gets "b-user", the name the
// login window later shows. The password is left as the node's default.
ServerNode Node(const QString &name, const QString &address)
{
    ServerNode node;
    node.nodeName = name;
    node.serverAddr = address;
    node.serverPort = QStringLiteral("55860");
    node.user = name + QStringLiteral("-user");
    return node;
}

// A configuration on temporary folders with the nodes a, b and c, b selected.
struct Store {
    // Declared before config, so it exists when config's folders are built from its path: members
    // start in declaration order and are destroyed in reverse.
    QTemporaryDir folder;
    HXConfig config{HXConfig::Folders{folder.path() + "/program", folder.path() + "/data"}};

    explicit Store(int nodes = 3, int selected = 1)
    {
        // Loads first, so the appended nodes land in a configuration read from the fresh folders.
        config.Load();
        const char *names[] = {"a", "b", "c"};
        for (int i = 0; i < nodes; ++i) {
            config.AppendNode(Node(names[i], QStringLiteral("192.0.2.%1").arg(i + 1)));
        }
        config.SetSelectedIndex(selected);
    }

    // What the file says, as a fresh reader sees it.
    QVariant File(const QString &key) const
    {
        // A new QSettings on each call reads the file on disk. A missing key gives an invalid
        // QVariant, which the proxy test tells apart from an empty value.
        return QSettings(config.GetConfigPath(), QSettings::IniFormat).value(key);
    }
    QStringList FileNodeNames() const
    {
        QStringList names;
        // A missing count reads as 0, so a file without nodes gives an empty list.
        const int count = File(QStringLiteral("global/count")).toInt();
        for (int i = 0; i < count; ++i) {
            names << File(QStringLiteral("server%1/node_name").arg(i)).toString();
        }
        return names;
    }
};

// The node list dialog, shown without blocking the test.
struct NodeDialog {
    HXLoginMutilNodeWidget dialog;
    // show() rather than exec(), so the test goes on and drives the dialog directly.
    explicit NodeDialog(HXConfig &config) : dialog(config) { dialog.show(); }

    QListWidget *List() { return Child<QListWidget>(&dialog, "listWidget_node"); }
    QString Shown() { return Child<QLabel>(&dialog, "label_node")->text(); }
    void OpenList()
    {
        // Clicks the arrow only while the list is hidden, so calling it on an open list leaves it
        // open.
        if (!List()->isVisible()) {
            Click(&dialog, "btn_expand");
        }
    }
    void ClickRow(int row)
    {
        OpenList();
        QListWidgetItem *item = List()->item(row);
        // Clicks the row's centre in the viewport, as a user would. Row 0 is the new-connection
        // entry, so row r is stored node r - 1: ClickRow(3) picks c, index 2.
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          List()->visualItemRect(item).center());
    }
    void DeleteRow(int row)
    {
        OpenList();
        // Each row has its own item widget with a delete button; row r deletes stored node r - 1.
        auto *widget = qobject_cast<HXMutilNodeItemWidget *>(List()->itemWidget(List()->item(row)));
        QTest::mouseClick(Child<QPushButton>(widget, "button_delete"), Qt::LeftButton);
    }
};

// Answers the node editor the next time it shows.
void WhenEditorShows(const QString &title, const QString &address, const QString &port)
{
    // Captures by value because the function returns long before the editor shows; references to
    // its arguments would dangle.
    WhenShown<HXServerConfigDialog>([=](HXServerConfigDialog *editor) {
        Type(editor, "edit_title", title);
        Type(editor, "edit_server", address);
        Type(editor, "edit_port", port);
        Click(editor, "button_server_ok");
    });
}

} // namespace

class HXServerNodesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui_test::ApplyClientLook(); }
    void cleanup() { ui_test::CloseMessages(); }

    void listShowsNewConnectionThenTheStoredNodes()
    {
        Store store;
        NodeDialog nodes(store.config);
        // Store selects index 1, so the dialog opens on b with the list folded.
        QCOMPARE(nodes.Shown(), QStringLiteral("b"));
        QVERIFY(!nodes.List()->isVisible());
        // A click on the node's name opens the list as the arrow does.
        QTest::mouseClick(Child<QLabel>(&nodes.dialog, "label_node"), Qt::LeftButton);
        QVERIFY(nodes.List()->isVisible());
        ui_test::Shot(&nodes.dialog, "server-nodes-list");
        // Four rows: the new-connection entry, then the three stored nodes.
        QCOMPARE(nodes.List()->count(), 4);
        QStringList rows;
        for (int row = 0; row < nodes.List()->count(); ++row) {
            QWidget *widget = nodes.List()->itemWidget(nodes.List()->item(row));
            rows << Child<QLabel>(widget, "label_name")->text();
            // Only the new-connection row hides its delete button.
            QCOMPARE(Child<QPushButton>(widget, "button_delete")->isHidden(), row == 0);
            QCOMPARE(nodes.List()->item(row)->sizeHint(), QSize(251, 40));
        }
        QCOMPARE(rows, QStringList({"新建连接", "a", "b", "c"}));
        QCOMPARE(Child<QLabel>(&nodes.dialog, "label_version")->text(),
                 QStringLiteral("V3.8.1.0219"));
        // The advanced choice is not offered in this dialog.
        QVERIFY(Child<QRadioButton>(&nodes.dialog, "radiobutton_advance")->isHidden());
    }

    void selectConfirmAndCancel()
    {
        Store store;
        {
            // Its own scope destroys this dialog before the second one opens on the same
            // configuration.
            NodeDialog nodes(store.config);
            // Row 3 is c; choosing a row folds the list and shows the name.
            nodes.ClickRow(3);
            QCOMPARE(nodes.Shown(), QStringLiteral("c"));
            QVERIFY(!nodes.List()->isVisible());
            // Cancel keeps the pick away from the file, which still holds index 1.
            Click(&nodes.dialog, "button_cancel");
            QCOMPARE(nodes.dialog.result(), int(QDialog::Rejected));
            QVERIFY(!nodes.dialog.Changed());
            QCOMPARE(store.File("global/selected").toInt(), 1);
        }
        NodeDialog nodes(store.config);
        // Row 1 is a, index 0.
        nodes.ClickRow(1);
        // Reopening the list does not forget the row picked but not yet confirmed.
        nodes.OpenList();
        Click(&nodes.dialog, "button_ok");
        QCOMPARE(nodes.dialog.result(), int(QDialog::Accepted));
        QVERIFY(nodes.dialog.Changed());
        QCOMPARE(store.File("global/selected").toInt(), 0);
        QCOMPARE(store.config.GetSelectedNode().nodeName, QStringLiteral("a"));
    }

    void addAndEditNodes()
    {
        Store store;
        NodeDialog nodes(store.config);
        // Registered before the click on row 0, which opens the editor for a new node.
        WhenEditorShows("d", "192.0.2.4", "443");
        nodes.ClickRow(0);
        // The new node is appended at index 3, so its keys are under "server3".
        QCOMPARE(store.FileNodeNames(), QStringList({"a", "b", "c", "d"}));
        QCOMPARE(store.File("server3/server_addr").toString(), QStringLiteral("192.0.2.4"));
        QCOMPARE(store.File("server3/server_port").toString(), QStringLiteral("443"));
        QCOMPARE(nodes.Shown(), QStringLiteral("d"));
        QVERIFY(nodes.dialog.Changed());

        // The new node is the selection the edit button works on.
        WhenShown<HXServerConfigDialog>([](HXServerConfigDialog *editor) {
            QCOMPARE(Child<QLineEdit>(editor, "edit_title")->text(), QStringLiteral("d"));
            Type(editor, "edit_title", "d2");
            Type(editor, "edit_server", "192.0.2.40");
            Click(editor, "button_server_ok");
        });
        // The edit button opens the editor on d, the node just added and shown, not on b, which
        // the file still selects.
        Click(&nodes.dialog, "btn_modify");
        QCOMPARE(store.FileNodeNames(), QStringList({"a", "b", "c", "d2"}));
        QCOMPARE(store.File("server3/server_addr").toString(), QStringLiteral("192.0.2.40"));
        // Nothing is selected in the file until the user confirms.
        QCOMPARE(store.File("global/selected").toInt(), 1);
        Click(&nodes.dialog, "button_ok");
        // After OK the file selects d2 at index 3.
        QCOMPARE(store.File("global/selected").toInt(), 3);

        // A cancelled editor changes nothing.
        NodeDialog again(store.config);
        WhenShown<HXServerConfigDialog>([](HXServerConfigDialog *editor) {
            Type(editor, "edit_title", "ignored");
            Click(editor, "button_server_cancel");
        });
        // Cancelled after a rename, the editor leaves the file and Changed() untouched.
        Click(&again.dialog, "btn_modify");
        QCOMPARE(store.FileNodeNames(), QStringList({"a", "b", "c", "d2"}));
        QVERIFY(!again.dialog.Changed());
    }

    // Columns: node count, selected index, list row to delete (node row - 1), names left, name
    // shown, and index in the file after OK.
    void deleteKeepsAValidSelection_data()
    {
        QTest::addColumn<int>("nodes");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("deletedRow");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("storedAfterOk");

        // Deleting c behind the selected b leaves b at index 1.
        QTest::newRow("after the selected") << 3 << 1 << 3 << QStringList{"a", "b"} << "b" << 1;
        // Deleting a in front of b moves b to index 0, and the stored index follows it.
        QTest::newRow("before the selected") << 3 << 1 << 1 << QStringList{"b", "c"} << "b" << 0;
        // Deleting the selected c moves the selection back to b at index 1.
        QTest::newRow("the selected") << 3 << 2 << 3 << QStringList{"a", "b"} << "b" << 1;
        // Deleting the selected a leaves b first, at index 0.
        QTest::newRow("the selected first") << 3 << 0 << 1 << QStringList{"b", "c"} << "b" << 0;
        // No node is left to select; the next start corrects the file's -1.
        QTest::newRow("the only one") << 1 << 0 << 1 << QStringList{} << "" << -1;
    }

    void deleteKeepsAValidSelection()
    {
        QFETCH(int, nodes);
        QFETCH(int, selected);
        QFETCH(int, deletedRow);
        QFETCH(QStringList, left);
        QFETCH(QString, shown);
        QFETCH(int, storedAfterOk);

        Store store(nodes, selected);
        NodeDialog list(store.config);
        list.DeleteRow(deletedRow);
        // The file changes as soon as a row is deleted, before OK.
        QCOMPARE(store.FileNodeNames(), left);
        QCOMPARE(list.Shown(), shown);
        // One row per remaining node plus the new-connection row.
        QCOMPARE(list.List()->count(), left.size() + 1);
        // Whatever happens next, the file names an existing node.
        if (!left.isEmpty()) {
            QVERIFY(store.config.GetSelectedIndex() >= 0);
            QVERIFY(store.config.GetSelectedIndex() < left.size());
        }
        Click(&list.dialog, "button_ok");
        QCOMPARE(store.File("global/selected").toInt(), storedAfterOk);
        // With no node left, the selected node's name reads empty, matching the empty label.
        QCOMPARE(store.config.GetSelectedNode().nodeName, shown);
    }

    void serverPageChecksInOrder_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("message");

        // Each message is the first failing check. Here the address comes before the title, since
        // the title is empty too.
        QTest::newRow("all empty") << ""
                                   << ""
                                   << ""
                                   << "服务器地址不得为空！";
        // The title comes before the port, which is also empty here.
        QTest::newRow("no title") << ""
                                  << "192.0.2.9"
                                  << ""
                                  << "标题不能为空！";
        QTest::newRow("no port") << "n"
                                 << "192.0.2.9"
                                 << ""
                                 << "服务器端口不得为空！";
        QTest::newRow("port 0") << "n"
                                << "192.0.2.9"
                                << "0"
                                << "服务器端口不能为0！";
        QTest::newRow("port above range") << "n"
                                          << "192.0.2.9"
                                          << "70000"
                                          << "端口范围为1-65535！";
        // 65535 is the top of the range and passes.
        QTest::newRow("valid") << "n"
                               << "192.0.2.9"
                               << "65535"
                               << "";
    }

    void serverPageChecksInOrder()
    {
        QFETCH(QString, title);
        QFETCH(QString, address);
        QFETCH(QString, port);
        QFETCH(QString, message);

        Store store;
        ServerNode record = Node("old", "192.0.2.1");
        record.usedAddr = QStringLiteral("192.0.2.77");
        record.wechatLogin = true;
        // The record carries fields the page does not show, so the test can see they survive.
        HXServerConfigDialog editor(record, store.config);
        editor.show();
        // setText is not held back by a validator as keystrokes are, so a value such as 70000
        // reaches the OK check.
        Child<QLineEdit>(&editor, "edit_port")->setText(port);
        Type(&editor, "edit_title", title);
        Type(&editor, "edit_server", address);
        Type(&editor, "edit_username", "u");
        Type(&editor, "edit_password", "p@ss");
        Click(&editor, "button_server_ok");
        // A failed check keeps the editor open with the typed address in place.
        if (!message.isEmpty()) {
            QCOMPARE(ui_test::VisibleMessages(), QStringList(message));
            QVERIFY(editor.isVisible());
            QCOMPARE(Child<QLineEdit>(&editor, "edit_server")->text(), address);
            return;
        }
        QVERIFY(ui_test::VisibleMessages().isEmpty());
        QCOMPARE(editor.result(), int(QDialog::Accepted));
        // Node() returns the edited record: title, port, user and password come from the page.
        const ServerNode edited = editor.Node();
        QCOMPARE(edited.nodeName, title);
        QCOMPARE(edited.serverPort, port);
        QCOMPARE(edited.user, QStringLiteral("u"));
        QCOMPARE(edited.password, QStringLiteral("p@ss"));
        // Fields the page does not show keep their values.
        QCOMPARE(edited.usedAddr, QStringLiteral("192.0.2.77"));
        QVERIFY(edited.wechatLogin);
    }

    void proxyPageChecksInOrderAndStores_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("message");

        // Type 1 is the SOCKS5 entry; the last row picks type 0, no proxy.
        QTest::newRow("no address") << 1 << ""
                                    << "1080"
                                    << "服务器地址不得为空！";
        QTest::newRow("no port") << 1 << "127.0.0.1"
                                 << ""
                                 << "服务器端口不能为空！";
        QTest::newRow("port 0") << 1 << "127.0.0.1"
                                << "0"
                                << "服务器端口不能为0！";
        QTest::newRow("port above range") << 1 << "127.0.0.1"
                                          << "70000"
                                          << "端口范围为1-65535！";
        QTest::newRow("socks5") << 1 << "127.0.0.1"
                                << "1081"
                                << "";
        QTest::newRow("no proxy") << 0 << ""
                                  << ""
                                  << "";
    }

    void proxyPageChecksInOrderAndStores()
    {
        QFETCH(int, type);
        QFETCH(QString, address);
        QFETCH(QString, port);
        QFETCH(QString, message);

        Store store;
        AgentConfig before;
        before.ip = "192.0.2.200";
        before.port = 9050;
        before.user = "old";
        before.password = "old-secret";
        // A stored proxy on port 9050 that the editor must show, and that a failed check must
        // leave in the file.
        store.config.SaveAgent(before);

        HXServerConfigDialog editor(Node("a", "192.0.2.1"), store.config);
        editor.show();
        ui_test::Shot(&editor, "server-config-server");
        QTest::mouseClick(Child<QRadioButton>(&editor, "radiobutton_proxy"), Qt::LeftButton);
        // The radio button swaps the proxy page in and the server page out.
        QVERIFY(Child<QWidget>(&editor, "widget_proxy")->isVisible());
        QVERIFY(!Child<QWidget>(&editor, "widget_server")->isVisible());
        auto *kind = Child<QComboBox>(&editor, "combobox_proxy_type");
        // A stored proxy is shown as it is.
        QCOMPARE(kind->currentText(), QStringLiteral("SOCKS5代理"));
        QCOMPARE(Child<QLineEdit>(&editor, "edit_proxy_port")->text(), QStringLiteral("9050"));
        QCOMPARE(Child<QLineEdit>(&editor, "edit_proxy_password")->text(),
                 QStringLiteral("old-secret"));

        // Changing the type starts the fields afresh.
        kind->setCurrentIndex(0);
        // The no-proxy choice also disables the address field.
        QVERIFY(!Child<QLineEdit>(&editor, "edit_proxy_server")->isEnabled());
        QVERIFY(Child<QLineEdit>(&editor, "edit_proxy_server")->text().isEmpty());
        kind->setCurrentIndex(type);
        if (type == 1) {
            // Choosing type 1 fills in port 1080.
            QCOMPARE(Child<QLineEdit>(&editor, "edit_proxy_port")->text(), QStringLiteral("1080"));
            Type(&editor, "edit_proxy_server", address);
            // setText again, so out-of-range ports reach the check.
            Child<QLineEdit>(&editor, "edit_proxy_port")->setText(port);
            Type(&editor, "edit_proxy_username", "proxy-user");
            // The proxy server has its own rules: the login password's
            // characters do not bind it.
            Type(&editor, "edit_proxy_password", kProxySecret);
            QCOMPARE(Child<QLineEdit>(&editor, "edit_proxy_password")->text(), kProxySecret);
            ui_test::Shot(&editor, "server-config-proxy");
        }
        Click(&editor, "button_proxy_ok");
        if (!message.isEmpty()) {
            QCOMPARE(ui_test::VisibleMessages(), QStringList(message));
            QVERIFY(editor.isVisible());
            // A failed check leaves the earlier proxy in the file.
            QCOMPARE(store.File("global/agent_addr").toString(), QStringLiteral("192.0.2.200"));
            return;
        }
        QVERIFY(!editor.isVisible());
        // The proxy page stores the proxy but leaves the node alone.
        QCOMPARE(editor.result(), int(QDialog::Rejected));
        if (type == 0) {
            // Choosing no proxy removes the keys altogether, so they read as invalid rather than
            // empty.
            QVERIFY(!store.File("global/agent_addr").isValid());
            QVERIFY(!store.File("global/agent_password").isValid());
            QVERIFY(store.config.GetAgent().ip.empty());
            return;
        }
        QCOMPARE(store.File("global/agent_addr").toString(), address);
        QCOMPARE(store.File("global/agent_port").toInt(), port.toInt());
        QCOMPARE(store.File("global/agent_user").toString(), QStringLiteral("proxy-user"));
        // Stored encrypted, read back in the clear.
        QVERIFY(store.File("global/agent_password").toString() != kProxySecret);
        // A second configuration on the same folders reads from disk, so the password decrypts
        // from the file itself. The login parameters carry the same port.
        HXConfig reread(store.config.GetFolders());
        reread.Load();
        QCOMPARE(QString::fromStdString(reread.GetAgent().password), kProxySecret);
        QCOMPARE(reread.GetLoginParam().agent.port, port.toInt());
    }

    void returnConfirmsThePageInView_data()
    {
        QTest::addColumn<bool>("proxyPage");
        QTest::addColumn<QString>("edit");
        QTest::newRow("server page, in the title") << false << "edit_title";
        QTest::newRow("server page, in the password") << false << "edit_password";
        QTest::newRow("proxy page, in the address") << true << "edit_proxy_server";
        QTest::newRow("proxy page, in the password") << true << "edit_proxy_password";
    }

    void returnConfirmsThePageInView()
    {
        QFETCH(bool, proxyPage);
        QFETCH(QString, edit);
        Store store;
        HXServerConfigDialog editor(Node("a", "192.0.2.1"), store.config);
        editor.show();
        if (proxyPage) {
            QTest::mouseClick(Child<QRadioButton>(&editor, "radiobutton_proxy"), Qt::LeftButton);
            Child<QComboBox>(&editor, "combobox_proxy_type")->setCurrentIndex(1);
            Type(&editor, "edit_proxy_server", "127.0.0.1");
        } else {
            Type(&editor, "edit_title", "renamed");
        }
        // Return in any line edit triggers the OK of the page on screen.
        QTest::keyClick(Child<QLineEdit>(&editor, edit.toLatin1().constData()), Qt::Key_Return);
        QVERIFY(!editor.isVisible());
        // The proxy page stores the proxy and rejects; the server page accepts with the new title.
        if (proxyPage) {
            QCOMPARE(store.config.GetAgent().ip, std::string("127.0.0.1"));
            QCOMPARE(editor.result(), int(QDialog::Rejected));
        } else {
            QCOMPARE(editor.result(), int(QDialog::Accepted));
            QCOMPARE(editor.Node().nodeName, QStringLiteral("renamed"));
        }
    }

    void returnConfirmsTheNodeList()
    {
        Store store;
        NodeDialog nodes(store.config);
        // Row 3 is c at index 2; Return on the dialog confirms it like OK.
        nodes.ClickRow(3);
        QTest::keyClick(&nodes.dialog, Qt::Key_Return);
        QCOMPARE(nodes.dialog.result(), int(QDialog::Accepted));
        QCOMPARE(store.File("global/selected").toInt(), 2);
    }

    void serverEditsSurviveTheProxyPage()
    {
        Store store;
        HXServerConfigDialog editor(Node("a", "192.0.2.1"), store.config);
        editor.show();
        Type(&editor, "edit_title", "renamed");
        Type(&editor, "edit_server", "192.0.2.99");
        QTest::mouseClick(Child<QRadioButton>(&editor, "radiobutton_proxy"), Qt::LeftButton);
        Child<QComboBox>(&editor, "combobox_proxy_type")->setCurrentIndex(1);
        Type(&editor, "edit_proxy_server", "127.0.0.1");
        // The proxy OK stores the proxy without ending the dialog or losing the node's unsaved
        // title and address.
        Click(&editor, "button_proxy_ok");
        // The proxy is stored, and the dialog turns back to the node's edits
        // instead of closing them away.
        QCOMPARE(store.config.GetAgent().ip, std::string("127.0.0.1"));
        QVERIFY(editor.isVisible());
        QVERIFY(Child<QRadioButton>(&editor, "radiobutton_server")->isChecked());
        QVERIFY(Child<QWidget>(&editor, "widget_server")->isVisible());
        QCOMPARE(Child<QLineEdit>(&editor, "edit_title")->text(), QStringLiteral("renamed"));
        Click(&editor, "button_server_ok");
        QCOMPARE(editor.result(), int(QDialog::Accepted));
        QCOMPARE(editor.Node().nodeName, QStringLiteral("renamed"));
        QCOMPARE(editor.Node().serverAddr, QStringLiteral("192.0.2.99"));
    }

    void virtualInterfaceAddressRules_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("message");

        QTest::newRow("empty") << ""
                               << "";
        // Three parts are rejected as a malformed address.
        QTest::newRow("not an address") << "10.0.0"
                                        << "地址格式错误!";
        QTest::newRow("host 1") << "10.0.0.1"
                                << "地址错误,主机号不能为1和255!";
        QTest::newRow("host 255") << "10.0.0.255"
                                  << "地址错误,主机号不能为1和255!";
        // Host 0 passes, while 1 and 255 are refused.
        QTest::newRow("host 0") << "10.0.0.0"
                                << "";
    }

    void virtualInterfaceAddressRules()
    {
        QFETCH(QString, address);
        QFETCH(QString, message);
        Store store;
        NodeDialog nodes(store.config);
        // The advanced fields are set directly; type index 1 must reach the engine settings.
        Child<QLineEdit>(&nodes.dialog, "edit_advance_server")->setText(address);
        Child<QLineEdit>(&nodes.dialog, "edit_advance_port")->setText(QStringLiteral("2048"));
        Child<QComboBox>(&nodes.dialog, "combobox_advance_type")->setCurrentIndex(1);
        // Calls the button's click slot, which works whether or not the advanced page is on
        // screen; a mouse click needs it shown.
        QMetaObject::invokeMethod(Child<QPushButton>(&nodes.dialog, "button_advance_ok"), "click");
        if (!message.isEmpty()) {
            QCOMPARE(ui_test::VisibleMessages(), QStringList(message));
            QVERIFY(nodes.dialog.isVisible());
            return;
        }
        // The empty row passes too, and stores an empty address.
        QCOMPARE(store.config.GetEngine().tunIp, address);
        QCOMPARE(store.config.GetEngine().port, 2048);
        QCOMPARE(store.config.GetEngine().driverType, 1);
    }

    void firstStartAsksForANode_data()
    {
        QTest::addColumn<bool>("byReturn");
        QTest::newRow("OK button") << false;
        // Return confirms the dialog; it once closed it as a cancel.
        QTest::newRow("Return key") << true;
    }

    void firstStartAsksForANode()
    {
        QFETCH(bool, byReturn);
        // No nodes at all, so building the login window opens the editor by itself; the callback
        // is registered before that.
        Store store(0, 0);
        HXContext context;
        RecordingServer server;
        WhenShown<HXServerConfigDialog>([byReturn](HXServerConfigDialog *editor) {
            // A new node starts on port 55860.
            QCOMPARE(Child<QLineEdit>(editor, "edit_port")->text(), QStringLiteral("55860"));
            ui_test::Shot(editor, "server-config-first-start");
            Type(editor, "edit_title", "first");
            Type(editor, "edit_server", "192.0.2.50");
            Type(editor, "edit_username", "demo");
            if (byReturn) {
                QTest::keyClick(Child<QLineEdit>(editor, "edit_username"), Qt::Key_Return);
            } else {
                Click(editor, "button_server_ok");
            }
        });
        HXLoginFrame frame(context, &server, store.config);
        // The node typed at the first start is saved, its user fills the login window, and the
        // server configuration is requested once.
        QCOMPARE(store.FileNodeNames(), QStringList({"first"}));
        QCOMPARE(Child<QLineEdit>(&frame, "edit_username")->text(), QStringLiteral("demo"));
        QCOMPARE(server.CallsOf("RequestServerConfig").size(), 1);
    }

    void loginWindowRefreshesOnAnAddressChange_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("refresh");
        // Row 2 is b, already selected; row 3 is c.
        QTest::newRow("same node") << 2 << false;
        QTest::newRow("another node") << 3 << true;
    }

    void loginWindowRefreshesOnAnAddressChange()
    {
        QFETCH(int, row);
        QFETCH(bool, refresh);
        Store store;
        HXContext context;
        RecordingServer server;
        HXLoginFrame frame(context, &server, store.config);
        frame.show();
        // Clears the calls made while the frame was built, so only those after the node change
        // count.
        server.Clear();
        WhenShown<HXLoginMutilNodeWidget>([row](HXLoginMutilNodeWidget *dialog) {
            auto *list = Child<QListWidget>(dialog, "listWidget_node");
            Click(dialog, "btn_expand");
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                              list->visualItemRect(list->item(row)).center());
            ui_test::Shot(dialog, "server-nodes");
            Click(dialog, "button_ok");
        });
        Click(&frame, "button_server_config");
        // Node() named the users after their nodes, so b gives "b-user" and c gives "c-user".
        const QString expectedUser = row == 2 ? QStringLiteral("b-user") : QStringLiteral("c-user");
        QCOMPARE(Child<QLineEdit>(&frame, "edit_username")->text(), expectedUser);
        // The server configuration is asked for again only when the node actually changed.
        QCOMPARE(server.CallsOf("RequestServerConfig").size(), refresh ? 1 : 0);
        // Without the web view library there is no login configuration to ask for.
        QVERIFY(server.CallsOf("RequestLoginConfig").isEmpty());
    }

    void serverSettingsAreClosedDuringALogin()
    {
        Store store;
        HXContext context;
        RecordingServer server;
        HXLoginFrame frame(context, &server, store.config);
        frame.show();
        // A password is typed so the login button starts a login and the frame enters its
        // logging-in phase.
        Child<QLineEdit>(&frame, "edit_password")->setText(QStringLiteral("Secret1"));
        Click(&frame, "button_login");
        QCOMPARE(frame.Phase(), int(HXLoginFrame::kLoggingIn));
        Click(&frame, "button_server_config");
        // Gives a node dialog time to appear if the click were to open one.
        QTest::qWait(200);
        // No window of any kind may show a visible node dialog.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            QVERIFY(!(qobject_cast<HXLoginMutilNodeWidget *>(widget) && widget->isVisible()));
        }
    }
};

QTEST_MAIN(HXServerNodesTest)
#include "hxservernodes_test.moc"
