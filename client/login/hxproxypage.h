#ifndef HXPROXYPAGE_H
#define HXPROXYPAGE_H

#include <QWidget>
#include <memory>

#include "core/hxconfig.h"

class QPushButton;

namespace Ui {
class HXProxyPage;
}

// The node editor's proxy page: no proxy, or a SOCKS5 proxy's address, port
// and credentials. Its buttons are answered by the dialog that holds it.
class HXProxyPage : public QWidget {
    Q_OBJECT

public:
    enum ProxyType { kNoProxy = 0, kSocks5 = 1 };

    explicit HXProxyPage(QWidget *parent = nullptr);
    ~HXProxyPage() override;

    // Shows the stored proxy; an empty address is no proxy.
    void Fill(const AgentConfig &agent);
    // The user chose another type: the fields start empty, open only for
    // SOCKS5, with its usual port.
    void StartType(int type);
    // Checks the fields of a SOCKS5 proxy; the first that is wrong is named in
    // a message box and agent stays as it was. No proxy reads as an empty record.
    bool Read(AgentConfig &agent);
    QPushButton *OkButton() const;

signals:
    void typeChanged(int type);

private:
    void SetFieldsEnabled(bool enabled);

    const std::unique_ptr<Ui::HXProxyPage> ui_;
};

#endif // HXPROXYPAGE_H
