// Any bytes through the picture loader, as a PNG-named and a DDS-named file.
#include "engine/device/image_loader_wic.h"

namespace irr::io {
IFileSystem* createFileSystem();
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  static irr::io::IFileSystem* fs = irr::io::createFileSystem();
  static irr::video::IImageLoader* loader = irr::video::createImageLoaderWIC();
  for (const char* name : {"f.png", "f.dds"}) {
    irr::io::IReadFile* f = fs->createMemoryReadFile(const_cast<unsigned char*>(data), irr::s32(size), name, false);
    loader->isALoadableFileFormat(f);
    f->seek(0);
    if (irr::video::IImage* image = loader->loadImage(f)) image->drop();
    f->drop();
  }
  return 0;
}
