// Registers the resource collection morvia.qrc.
#include "MorviaResources.h"

#include <QtGlobal>

void initMorviaResources()
{
    Q_INIT_RESOURCE(morvia);
}
