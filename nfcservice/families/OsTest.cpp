// The OS test channel on "/services/nfc": not served by this build.
#include "FamilyInit.h"

void osTestStart()
{
}
