#ifndef SCREENSETUP_H
#define SCREENSETUP_H

#include <QSize>
#include <QString>

class QWidget;

// Database look-ups that build a notepad screen: the phone model's screen
// size from Models and the style sheets from Styles.
class ScreenSetup
{
public:
    // The notepad's application id in Styles.
    static constexpr int StylesAppId = 2;

    // False (traces written) when the statement fails or the model has no row.
    static bool readScreenSize(int model, QSize *size, const QString &sessionId);

    // Applies the rows of a model: the first to the screen, each further one
    // to the descendant of that object name. False when none was found.
    static bool applyStyles(QWidget *screen, int modelId, const QString &sessionId);
};

#endif
