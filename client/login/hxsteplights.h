#ifndef HXSTEPLIGHTS_H
#define HXSTEPLIGHTS_H

#include <QList>

class QLabel;

// The login window's four lights, one per stage of a login (authorisation,
// identity, device check, logged in): numbered while off, lit and blank once
// the stage is passed.
class HXStepLights {
public:
    explicit HXStepLights(const QList<QLabel *> &lights);

    void Reset();
    // The controller may report stages there is no light for: they are ignored.
    void Mark(int step);

private:
    const QList<QLabel *> lights_;
};

#endif // HXSTEPLIGHTS_H
