/*
 * Adds the three wirings' hooks, which later run in this order.
 */
#include "app/main/BVShellPages.h"

#include "app/main/BVHomeWiring.h"
#include "app/main/BVLoginWiring.h"
#include "app/main/BVScoreWiring.h"

void BVAddShellPages()
{
    BVRegisterLoginPage();
    BVRegisterHomePages();
    BVRegisterScorePages();
}
