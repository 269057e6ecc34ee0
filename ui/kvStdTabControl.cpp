/*
 * Defines the tab control factory pointer, which stays null until something assigns it.
 */
#include "ui/kvStdTabControl.h"

TCreateTabControlProc CreateTabControlProc = nullptr;
