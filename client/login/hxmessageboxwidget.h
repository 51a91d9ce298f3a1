#ifndef HXMESSAGEBOXWIDGET_H
#define HXMESSAGEBOXWIDGET_H

#include <memory>

#include <QDialog>

namespace Ui {
class HXMessageBoxWidget;
}

// The client's one message box: a frameless dialog with a title bar, the
// message, OK and, when asked for, Cancel. OK accepts; Cancel, the title
// bar's close button and closing the window reject.
class HXMessageBoxWidget : public QDialog {
    Q_OBJECT

public:
    enum class Answer { None, Ok, Cancel };

    HXMessageBoxWidget(const QString &text, bool withCancel, QWidget *parent = nullptr);
    ~HXMessageBoxWidget() override;

    // Shows a box at once and returns; the box deletes itself when closed.
    // Connect actions to its accepted() and rejected() signals.
    static HXMessageBoxWidget *Show(const QString &text, bool withCancel, QWidget *parent);

    // Runs a modal box. True only when it has Cancel and the user pressed OK:
    // a box without Cancel only informs and always yields false.
    static bool Exec(const QString &text, bool withCancel, QWidget *parent);

    // Test seam: the next blocking box is answered as if the user pressed OK
    // (Answer::Ok) or closed it (Answer::Cancel), through the real buttons,
    // without waiting for input. Applies to one box.
    static void setNextAnswer(Answer answer);
    // The text of the most recently created box, for tests.
    static QString lastMessage();

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_button_ok_clicked();
    void on_button_cancel_clicked();
    void on_button_close_clicked();

private:
    void FitToText();

    const std::unique_ptr<Ui::HXMessageBoxWidget> ui_;
};

#endif // HXMESSAGEBOXWIDGET_H
