// A MIDI sender for the editor's end-to-end tests: a JACK output port named after the first
// argument ("<name>:out"), sending each line of standard input ("b0 07 7f") as one message.
// "ready" on standard output once the port exists; it ends, and its port with it, at EOF.
#include <rtmidi/RtMidi.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qv-midi-send NAME\n";
    return 2;
  }
  try {
    RtMidiOut out(RtMidi::UNIX_JACK, argv[1]);
    out.openVirtualPort("out");
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
      std::istringstream in(line);
      std::vector<unsigned char> message;
      for (unsigned byte; in >> std::hex >> byte;) message.push_back(static_cast<unsigned char>(byte));
      if (!message.empty()) out.sendMessage(&message);
    }
  } catch (const RtMidiError& e) {
    std::cerr << "qv-midi-send: " << e.getMessage() << "\n";
    return 1;
  }
  return 0;
}
