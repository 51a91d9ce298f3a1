#ifndef HXLOGOSTORE_H
#define HXLOGOSTORE_H

#include <QByteArray>
#include <QImage>
#include <QString>

// The login-window and system logos. The controller can send both; they are
// kept in the data folder ("res/icon/"), but logos shipped with the
// installation ("<program folder>/extra/icon/") always win.
class HXLogoStore {
public:
    // The running program's folder and the user's data folder.
    HXLogoStore();
    HXLogoStore(const QString &programFolder, const QString &dataFolder);

    // Stores a logo sent by the controller: command "loginlogo" makes it the
    // login-window logo, any other the system logo. fileName is the name the
    // controller gave; only a plain file name is accepted. content is the
    // image file as Base64. Returns false, leaving the earlier logo in place,
    // for an unacceptable name, content that is not Base64, or a failed write.
    bool Store(const QString &command, const QString &fileName, const QByteArray &base64) const;

    // Empty images when no logo is found or readable.
    QImage LoadLoginLogo() const;
    QImage LoadSystemLogo() const;

    QString StoredFolder() const;

    // Whether a logo has anything to show: a null image, or one of a single
    // colour throughout (a blank square), has not, and the product's own
    // logo stands in for it.
    static bool ShowsSomething(const QImage &logo);

private:
    QImage Load(const QString &fileName) const;

    QString programFolder_;
    QString dataFolder_;
};

#endif // HXLOGOSTORE_H
