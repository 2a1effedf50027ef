/*
 * Turns a termination request into the end of Qt's event loop.
 */
#include "QtApplicationTerminator.h"

#include <QCoreApplication>

namespace varnel::uninstaller {

void QtApplicationTerminator::requestTermination()
{
    QCoreApplication::quit();
}

}  // namespace varnel::uninstaller
