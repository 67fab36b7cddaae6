/*
 * Turns the launcher's key into a translated text that tells what stands between the program and
 * administrator rights, and shows it in a warning box. ShowLauncherNotice gets its text from
 * LauncherNotice, which only chooses words and shows nothing itself.
 */
#include "app/launcher_notice.h"

#include "platform/rtl/translation.h"
#include "platform/vcl/forms.h"

std::optional<String> LauncherNotice(const String& Key) {
  if (Key == u"no-pkexec")
    return rtl::Translated("launcher", "Zorvane Installer Maker needs administrator rights to make a USB drive, and cannot "
                                       "ask for them: polkit's pkexec, which asks, is not installed on this computer (its "
                                       "package is pkexec).\n\nStart it in a terminal with: sudo zorvane");
  if (Key == u"no-polkit")
    return rtl::Translated("launcher", "Zorvane Installer Maker needs administrator rights to make a USB drive, and cannot "
                                       "ask for them: polkit, the system service that asks, is not running on this "
                                       "computer (its package is polkitd).\n\nStart it in a terminal with: sudo zorvane");
  if (Key == u"no-agent")
    return rtl::Translated("launcher", "Zorvane Installer Maker needs administrator rights to make a USB drive, and cannot "
                                       "ask for them: no polkit authentication agent is running in this desktop session, "
                                       "and the agent is what asks for the password.\n\nLog in to a desktop that runs one "
                                       "(GNOME, KDE Plasma, Xfce and most others do). Start it in a terminal with: sudo "
                                       "zorvane");
  // nullopt rather than an empty text marks an unknown key, and the fallback in ShowLauncherNotice
  // depends on it.
  return std::nullopt;
}

void ShowLauncherNotice(const String& Argument) {
  // value_or puts an unknown argument in the box untranslated: "disk-busy" would show as just
  // that. A new key needs its own branch in LauncherNotice.
  vcl::Application->MessageBox(LauncherNotice(Argument).value_or(Argument), String(), MB_ICONWARNING);
}
