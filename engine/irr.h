// The scene library's headers for this engine. The library's XML reader
// header does not compile as C++20 (template-id constructors); the engine does
// not use that reader, so only its class template is declared here, which is
// all the other headers name.
#pragma once
#ifndef __IRR_XML_H_INCLUDED__
#define __IRR_XML_H_INCLUDED__
namespace irr::io {
template <class char_type, class super_class>
class IIrrXMLReader;
}
#endif
#include <irrlicht/irrlicht.h>
