/*
 * Passes the instance to the view base; the reader starts empty.
 */
#include "score/midi/CViewDavaMidi.h"

CViewDavaMidi::CViewDavaMidi(CViewInst* pInst) : CViewDavaBase(pInst) {}

CViewDavaMidi::~CViewDavaMidi() = default;
