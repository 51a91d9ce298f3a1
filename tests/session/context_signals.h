#ifndef TESTS_SESSION_CONTEXT_SIGNALS_H
#define TESTS_SESSION_CONTEXT_SIGNALS_H

#include <QCoreApplication>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QStringList>
#include <map>
#include <memory>

#include "core/hxcontext.h"

// Watches every signal of a context the way a window does: through a queued
// connection to an object of this thread (a second context that re-emits each
// signal), with a QSignalSpy on each of that object's signals. Signals the
// session emits on the platform library's thread therefore arrive here only
// once this thread handles its posted events.
class ContextSignals {
public:
    explicit ContextSignals(HXContext &source)
    {
        const QMetaObject &meta = HXContext::staticMetaObject;
        for (int index = meta.methodOffset(); index < meta.methodCount(); ++index) {
            const QMetaMethod signal = meta.method(index);
            if (signal.methodType() != QMetaMethod::Signal) {
                continue;
            }
            QObject::connect(&source, signal, &received_, signal, Qt::QueuedConnection);
            const QByteArray signature = "2" + signal.methodSignature();
            names_.push_back(signal.name());
            spies_[signal.name()] = std::make_unique<QSignalSpy>(&received_, signature.constData());
        }
    }

    // Handles the queued signals that have been emitted so far.
    static void Deliver() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }

    QSignalSpy &Spy(const QByteArray &name) { return *spies_.at(name); }

    // Every emission received, as "name(argument, ...)", signals in their
    // order of declaration.
    QStringList Emitted() const
    {
        QStringList emitted;
        for (const QByteArray &name : names_) {
            for (const QList<QVariant> &arguments : *spies_.at(name)) {
                QStringList texts;
                for (const QVariant &argument : arguments) {
                    texts << argument.toString();
                }
                emitted << QString::fromLatin1(name) + "(" + texts.join(", ") + ")";
            }
        }
        return emitted;
    }

    void Clear()
    {
        Deliver();
        for (auto &spy : spies_) {
            spy.second->clear();
        }
    }

private:
    HXContext received_;
    std::vector<QByteArray> names_;
    std::map<QByteArray, std::unique_ptr<QSignalSpy>> spies_;
};

#endif // TESTS_SESSION_CONTEXT_SIGNALS_H
