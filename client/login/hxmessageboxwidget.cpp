/*
 * Builds the client's message box and its two ways of opening it. Show creates a box that deletes
 * itself on close and returns at once. Exec runs a box on the stack modally and turns its result
 * into a bool. Two file-level values are shared by every box: a one-shot scripted answer, which
 * only Exec consumes, and the text of the last box constructed.
 */
#include "hxmessageboxwidget.h"
#include "ui_hxmessageboxwidget.h"

#include <utility>

#include <QCloseEvent>
#include <QIcon>
#include <QTimer>

#include "hxframelessdrag.h"

namespace {

// Read and reset only by Exec; boxes opened with Show ignore it, so a scripted answer waits for
// the next Exec.
HXMessageBoxWidget::Answer g_nextAnswer = HXMessageBoxWidget::Answer::None;
QString g_lastMessage;

} // namespace

HXMessageBoxWidget::HXMessageBoxWidget(const QString &text, bool withCancel, QWidget *parent)
    : QDialog(parent), ui_(new Ui::HXMessageBoxWidget)
{
    ui_->setupUi(this);
    setWindowModality(Qt::WindowModal);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowCloseButtonHint);
    setStyleSheet(QStringLiteral("#HXMessageBoxWidget{background-color: rgb(243, 243, 243);}"));
    ui_->titleWidget->setStyleSheet(QStringLiteral("background-color: rgb(61, 153, 255);"));
    setWindowIcon(QIcon(QStringLiteral(":/images/style/grey/login_task_ico.png")));

    ui_->label_show_msg->setText(text);
    ui_->button_cancel->setVisible(withCancel);
    ui_->button_ok->setFocus();
    FitToText();
    HXFramelessDrag::Install(this);
    // Set in the constructor, so boxes from both Show and Exec update it, including boxes that are
    // never answered.
    g_lastMessage = text;
}

HXMessageBoxWidget::~HXMessageBoxWidget() = default;

void HXMessageBoxWidget::FitToText()
{
    // The label has a fixed width and wraps: long texts make the box taller,
    // never wider.
    layout()->activate();
    // The layout is activated first so that sizeHint reflects the wrapped label rather than a
    // stale layout.
    const QSize laidOut = sizeHint();
    const int height = layout()->hasHeightForWidth()
                           ? layout()->totalHeightForWidth(laidOut.width())
                           : laidOut.height();
    setFixedWidth(laidOut.width());
    setMinimumHeight(height);
    resize(laidOut.width(), height);
}

HXMessageBoxWidget *HXMessageBoxWidget::Show(const QString &text, bool withCancel, QWidget *parent)
{
    auto *box = new HXMessageBoxWidget(text, withCancel, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    return box;
}

bool HXMessageBoxWidget::Exec(const QString &text, bool withCancel, QWidget *parent)
{
    HXMessageBoxWidget box(text, withCancel, parent);
    // std::exchange reads the scripted answer and resets it to None in one step, so it answers
    // exactly one box.
    const Answer answer = std::exchange(g_nextAnswer, Answer::None);
    if (answer != Answer::None) {
        QPushButton *button = answer == Answer::Ok ? box.ui_->button_ok : box.ui_->button_close;
        // The zero-delay single shot fires only once exec() below has started its event loop.
        // Clicking the real button runs the same slots a user would: Answer::Ok clicks OK, and
        // Answer::Cancel clicks the close button, which rejects.
        QTimer::singleShot(0, button, &QPushButton::click);
    }
    // Even an accepted box yields false when it has no Cancel button; a rejected box always yields
    // false.
    return box.exec() == QDialog::Accepted && withCancel;
}

void HXMessageBoxWidget::setNextAnswer(Answer answer)
{
    g_nextAnswer = answer;
}

QString HXMessageBoxWidget::lastMessage()
{
    return g_lastMessage;
}

void HXMessageBoxWidget::closeEvent(QCloseEvent *event)
{
    // Rejecting before accepting the event makes a window-manager close end exec() with Rejected,
    // like the Cancel and close buttons.
    reject();
    event->accept();
}

void HXMessageBoxWidget::on_button_ok_clicked()
{
    accept();
}

void HXMessageBoxWidget::on_button_cancel_clicked()
{
    reject();
}

void HXMessageBoxWidget::on_button_close_clicked()
{
    reject();
}
