// The program's own resources: dialog templates and window icons, compiled in from
// resources/dialogs/ and resources/icons/.
#pragma once

// The texts of every template file and of every icon file, each list ending with nullptr.
extern const char* const ResourceDialogTexts[];
extern const char* const ResourceIconTexts[];

// Registers every dialog template and every icon with the window layer, the suite's icon as the one
// of windows that have none; main() calls it once at start.
void ResourcesRegister();
