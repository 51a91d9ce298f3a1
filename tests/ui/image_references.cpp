#include "image_references.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

namespace {

// A template names its placeholders "%"; a leading one stands for an image
// folder. These are the names the client fills in, so that each concrete
// image is checked.
struct ImageTemplate {
    QString shape;
    QString folder;
    QStringList names;
};

const QVector<ImageTemplate> &ImageTemplates()
{
    static const QVector<ImageTemplate> templates = {
        // Resource icons named by the controller, the generic fall-back and the
        // apply-for-resources button's icon name.
        {QStringLiteral("icon/%.png"),
         QString(),
         {QStringLiteral("#sdp-other-app"), QStringLiteral("add_common"), QStringLiteral("bi"),
          QStringLiteral("crm"), QStringLiteral("db"), QStringLiteral("hr"), QStringLiteral("mail"),
          QStringLiteral("oa"), QStringLiteral("ssh"), QStringLiteral("wiki")}},
        // The reachability label: its image folder, then 0 (unreachable) or 4.
        {QStringLiteral("%net_state_%.png"),
         QStringLiteral(":/images/style/grey/main_window/"),
         {QStringLiteral("0"), QStringLiteral("4")}},
    };
    return templates;
}

const QRegularExpression &Placeholder()
{
    static const QRegularExpression placeholder(QStringLiteral("%\\d+"));
    return placeholder;
}

bool IsIdentifierChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

struct Literal {
    QString text;
    int offset; // of the opening quote in the source
};

// Index just past a quoted run that opens at `at`, honouring backslash escapes;
// the text between the quotes is appended to *text when given.
int SkipQuoted(const QString &code, int at, QChar quote, QString *text)
{
    int i = at + 1;
    while (i < code.size() && code[i] != quote && code[i] != QLatin1Char('\n')) {
        if (code[i] == QLatin1Char('\\') && i + 1 < code.size()) {
            ++i;
        }
        if (text != nullptr) {
            text->append(code[i]);
        }
        ++i;
    }
    return i + 1;
}

// A raw string opens at `at` when the quote follows an R prefix (R, u8R, uR, UR, LR).
bool IsRawStringStart(const QString &code, int at)
{
    if (at < 1 || code[at - 1] != QLatin1Char('R')) {
        return false;
    }
    int start = at - 1;
    while (start > 0 && IsIdentifierChar(code[start - 1])) {
        --start;
    }
    static const QStringList prefixes = {QStringLiteral("R"), QStringLiteral("u8R"),
                                         QStringLiteral("uR"), QStringLiteral("UR"),
                                         QStringLiteral("LR")};
    return prefixes.contains(code.mid(start, at - start));
}

// Index just past a raw string R"delim( ... )delim" that opens at `at`.
int SkipRawString(const QString &code, int at, QString *text)
{
    const int open = code.indexOf(QLatin1Char('('), at);
    if (open < 0) {
        return code.size();
    }
    const QString close = QLatin1Char(')') + code.mid(at + 1, open - at - 1) + QLatin1Char('"');
    const int end = code.indexOf(close, open + 1);
    if (end < 0) {
        return code.size();
    }
    *text = code.mid(open + 1, end - open - 1);
    return end + close.size();
}

bool OnlySpaceBetween(const QString &code, int from, int to)
{
    for (int i = from; i < to; ++i) {
        if (!code[i].isSpace()) {
            return false;
        }
    }
    return true;
}

// The string literals of a C++ text, adjacent ones joined as the compiler joins them.
QVector<Literal> StringLiterals(const QString &code)
{
    QVector<Literal> literals;
    int previousEnd = -1;
    int i = 0;
    while (i < code.size()) {
        const QChar c = code[i];
        const QChar next = i + 1 < code.size() ? code[i + 1] : QChar();
        if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            const int end = code.indexOf(QLatin1Char('\n'), i);
            i = end < 0 ? code.size() : end;
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const int end = code.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? code.size() : end + 2;
        } else if (c == QLatin1Char('\'') && i > 0 && code[i - 1].isLetterOrNumber()) {
            ++i; // digit separator, as in 1'000
        } else if (c == QLatin1Char('\'')) {
            i = SkipQuoted(code, i, c, nullptr);
        } else if (c == QLatin1Char('"')) {
            QString text;
            const int end = IsRawStringStart(code, i) ? SkipRawString(code, i, &text)
                                                      : SkipQuoted(code, i, c, &text);
            if (previousEnd >= 0 && OnlySpaceBetween(code, previousEnd, i)) {
                literals.last().text += text;
            } else {
                literals.push_back({text, i});
            }
            previousEnd = end;
            i = end;
        } else {
            ++i;
        }
    }
    return literals;
}

// Image references in a run of text, each with its offset in that text.
QVector<QPair<QString, int>> FindInText(const QString &text)
{
    static const QRegularExpression resourcePath(QStringLiteral(R"(:/images/[^\s"'()<>;,]*)"));
    static const QRegularExpression url(QStringLiteral(R"(url\(\s*["']?([^"'()\s]+))"));
    static const QRegularExpression imageFile(QStringLiteral(R"(\.(png|jpe?g|gif|svg|bmp)$)"),
                                              QRegularExpression::CaseInsensitiveOption);
    QVector<QPair<QString, int>> found;
    QRegularExpressionMatchIterator paths = resourcePath.globalMatch(text);
    while (paths.hasNext()) {
        const QRegularExpressionMatch match = paths.next();
        found.push_back({match.captured(0), match.capturedStart(0)});
    }
    // url() also finds templates such as "%1net_state_%2.png" and relative names.
    QRegularExpressionMatchIterator urls = url.globalMatch(text);
    while (urls.hasNext()) {
        const QRegularExpressionMatch match = urls.next();
        const QString target = match.captured(1);
        if (!target.startsWith(QStringLiteral(":/images/")) && imageFile.match(target).hasMatch()) {
            found.push_back({target, match.capturedStart(1)});
        }
    }
    return found;
}

// Forms keep style sheets in XML, where url("...") is written url(&quot;...&quot;).
// The entities hold no line break, so lines keep their numbers.
QString DecodeXmlQuotes(QString text)
{
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
    return text;
}

int LineAt(const QString &text, int offset)
{
    return text.leftRef(offset).count(QLatin1Char('\n')) + 1;
}

QString ReadText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

void ScanFiles(const QString &folder, const QStringList &patterns,
               QDirIterator::IteratorFlags flags, bool cppSource,
               QVector<ImageReference> *references)
{
    QStringList files;
    QDirIterator it(folder, patterns, QDir::Files, flags);
    while (it.hasNext()) {
        files << it.next();
    }
    files.sort();
    for (const QString &file : files) {
        for (ImageReference reference : FindImageReferences(ReadText(file), cppSource)) {
            reference.origin = file + reference.origin;
            references->push_back(reference);
        }
    }
}

} // namespace

QVector<ImageReference> FindImageReferences(const QString &text, bool cppSource)
{
    QVector<Literal> runs;
    if (cppSource) {
        runs = StringLiterals(text);
    } else {
        runs.push_back({DecodeXmlQuotes(text), 0});
    }
    QVector<ImageReference> references;
    QSet<QString> seen;
    for (const Literal &run : runs) {
        for (const auto &found : FindInText(run.text)) {
            const int line = cppSource ? LineAt(text, run.offset) : LineAt(run.text, found.second);
            const QString origin = QStringLiteral(":%1").arg(line);
            if (!seen.contains(found.first + origin)) {
                seen.insert(found.first + origin);
                references.push_back({found.first, origin});
            }
        }
    }
    return references;
}

QVector<ImageReference> ScanClientSources(const QString &clientDir)
{
    QVector<ImageReference> references;
    ScanFiles(clientDir, {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
              QDirIterator::Subdirectories, true, &references);
    ScanFiles(clientDir + QStringLiteral("/resources/forms"), {QStringLiteral("*.ui")},
              QDirIterator::NoIteratorFlags, false, &references);
    ScanFiles(clientDir + QStringLiteral("/resources/qss"), {QStringLiteral("*.css")},
              QDirIterator::Subdirectories, false, &references);
    return references;
}

QStringList ExpandImageReference(const QString &path, QString *error)
{
    if (!path.contains(Placeholder())) {
        return {path};
    }
    QString shape = path;
    shape.replace(Placeholder(), QStringLiteral("%"));
    for (const ImageTemplate &known : ImageTemplates()) {
        if (shape != known.shape && !shape.endsWith(QLatin1Char('/') + known.shape)) {
            continue;
        }
        QString concrete = path;
        if (shape.startsWith(QLatin1Char('%'))) {
            const QRegularExpressionMatch folder = Placeholder().match(concrete);
            concrete.replace(folder.capturedStart(), folder.capturedLength(), known.folder);
        }
        QStringList paths;
        for (const QString &name : known.names) {
            paths << QString(concrete).replace(Placeholder(), name);
        }
        return paths;
    }
    *error = QStringLiteral("no names are known for the image template \"%1\"; list the names "
                            "the client fills in among the templates of image_references.cpp")
                 .arg(path);
    return {};
}
