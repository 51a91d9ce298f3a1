#ifndef HXSERVERPAGE_H
#define HXSERVERPAGE_H

#include <QWidget>
#include <memory>

#include "core/hxconfig.h"

class QPushButton;

namespace Ui {
class HXServerPage;
}

// The node editor's server page: a controller node's name, addresses, port
// and credentials. Its buttons are answered by the dialog that holds it.
class HXServerPage : public QWidget {
    Q_OBJECT

public:
    explicit HXServerPage(QWidget *parent = nullptr);
    ~HXServerPage() override;

    void Fill(const ServerNode &node);
    // Checks the fields in the order the user reads them; the first that is
    // wrong is named in a message box and node stays as it was.
    bool Read(ServerNode &node);
    // The fields the page shows differ from node's: the user has edits that
    // only the page's OK keeps.
    bool Differs(const ServerNode &node) const;
    QPushButton *OkButton() const;

private:
    const std::unique_ptr<Ui::HXServerPage> ui_;
};

#endif // HXSERVERPAGE_H
