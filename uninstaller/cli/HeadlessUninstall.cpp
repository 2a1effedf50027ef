/*
 * Runs one removal for the command-line mode and turns its failure into an exit status of 1 with
 * the message on the error stream.
 */
#include "HeadlessUninstall.h"

namespace varnel::uninstaller {

int runHeadlessUninstall(UninstallModel& model, QCoreApplication& application, TextOutput& errors)
{
    const QMetaObject::Connection finished =
        QObject::connect(&model, &UninstallModel::isRunningChanged, &application, [&model, &application, &errors] {
            // Reacts only when a run has stopped with a failure set; a successful run ends the
            // loop elsewhere.
            if (model.isRunning() || !model.failure()) {
                return;
            }
            errors.write((*model.failure() + QLatin1Char('\n')).toUtf8());
            application.exit(1);
        });
    model.startUninstall();
    const int status = application.exec();
    // Disconnected after the loop, so later changes to the model no longer write to `errors` or
    // exit the application.
    QObject::disconnect(finished);
    return status;
}

}  // namespace varnel::uninstaller
