# Writes the program's desktop entry. The path goes into Exec inside double quotes, with the
# characters that quoting does not cover escaped, and every backslash doubled once more
# because Exec is itself a string value.
function(norvane_write_desktop_entry file program app_id)
  string(REPLACE "\\" "\\\\" quoted "${program}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  file(WRITE "${file}" "[Desktop Entry]
Type=Application
Name=Norvane
GenericName=Meeting recorder
Comment=Records meetings from the microphone and the system's audio
Exec=\"${quoted}\" %u
Icon=${app_id}
Terminal=false
Categories=AudioVideo;Recorder;
StartupWMClass=${app_id}
StartupNotify=true
")
  message(STATUS "Installing: ${file}")
endfunction()
