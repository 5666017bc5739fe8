// Build tool: writes a C++ source holding the given files as byte arrays, in a table of
// web::EmbeddedFile returned by the named function (declared in HEADER).
// Usage: embed_files OUT.cpp HEADER NAMESPACE::FUNCTION DIR NAME...
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  const std::string qualified = argc > 3 ? argv[3] : "";
  const size_t colons = qualified.rfind("::");
  if (argc < 5 || colons == std::string::npos || colons == 0) {
    std::cerr << "usage: embed_files OUT.cpp HEADER NAMESPACE::FUNCTION DIR NAME...\n";
    return 2;
  }
  const std::string ns = qualified.substr(0, colons);
  const std::string function = qualified.substr(colons + 2);
  std::ofstream out(argv[1], std::ios::binary);
  const std::string dir = argv[4];
  out << "// Generated at build time; do not edit.\n#include \"" << argv[2] << "\"\n\nnamespace " << ns
      << " {\nnamespace {\n";
  std::string table;
  for (int i = 5; i < argc; ++i) {
    std::ifstream in(dir + "/" + argv[i], std::ios::binary);
    if (!in) {
      std::cerr << "embed_files: cannot read " << dir << "/" << argv[i] << "\n";
      return 1;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out << "const unsigned char file" << i << "[] = {";
    for (size_t k = 0; k < data.size(); ++k) {
      if (k % 32 == 0) out << "\n";
      out << static_cast<unsigned>(static_cast<unsigned char>(data[k])) << ',';
    }
    out << "0};\n";
    table += "      {\"" + std::string(argv[i]) + "\", std::string_view(reinterpret_cast<const char*>(file" +
             std::to_string(i) + "), " + std::to_string(data.size()) + ")},\n";
  }
  out << "}  // namespace\n\nconst std::vector<web::EmbeddedFile>& " << function << "() {\n"
      << "  static const std::vector<web::EmbeddedFile> files = {\n"
      << table << "  };\n  return files;\n}\n\n}  // namespace " << ns << "\n";
  return out ? 0 : 1;
}
