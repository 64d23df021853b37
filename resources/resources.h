// The program's own resources: dialog templates, compiled in from resources/dialogs/.
#pragma once

// The texts of every template file, ending with nullptr.
extern const char* const ResourceDialogTexts[];

// Registers every dialog template with the window layer; main() calls it once at start.
void ResourcesAddDialogs();
