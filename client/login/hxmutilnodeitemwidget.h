#ifndef HXMUTILNODEITEMWIDGET_H
#define HXMUTILNODEITEMWIDGET_H

#include <QString>
#include <QWidget>
#include <memory>

namespace Ui {
class HXMutilNodeItemWidget;
}

// One row of the server-node list: an icon, the node's name and, on rows of
// stored nodes, a delete button that reports the row's index.
class HXMutilNodeItemWidget : public QWidget {
    Q_OBJECT

public:
    // Row 0 ("新建连接") is not deletable and shows the add icon.
    HXMutilNodeItemWidget(int index, const QString &name, bool deletable,
                          QWidget *parent = nullptr);
    ~HXMutilNodeItemWidget() override;

    int Index() const { return index_; }

signals:
    void clicked(int index);

private slots:
    void onItemClicked();

private:
    const std::unique_ptr<Ui::HXMutilNodeItemWidget> ui_;
    const int index_;
};

#endif // HXMUTILNODEITEMWIDGET_H
