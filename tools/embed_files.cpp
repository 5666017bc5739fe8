// Build tool: writes a C++ source holding the given files as byte arrays, looked up by name.
// Usage: embed_files OUT.cpp DIR NAME...
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: embed_files OUT.cpp DIR NAME...\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary);
  const std::string dir = argv[2];
  out << "// Generated at build time; do not edit.\n#include \"docs/embedded_files.hpp\"\n\n"
         "namespace docs {\nnamespace {\n";
  std::string table;
  for (int i = 3; i < argc; ++i) {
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
  out << "}  // namespace\n\nconst std::vector<EmbeddedFile>& ViewerFiles() {\n"
         "  static const std::vector<EmbeddedFile> files = {\n"
      << table << "  };\n  return files;\n}\n\n}  // namespace docs\n";
  return out ? 0 : 1;
}
