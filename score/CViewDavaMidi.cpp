/*
 * Supplies the constructor, which only forwards its instance, and destructor.
 */
#include "score/CViewDavaMidi.h"

CViewDavaMidi::CViewDavaMidi(CViewInst* pInst) : CViewDavaBase(pInst) {}

CViewDavaMidi::~CViewDavaMidi() = default;
