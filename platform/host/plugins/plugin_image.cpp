// The image group: pictures kept by the host as resources, made from pixels, from encoded
// bytes or from a file, and read back as RGBA pixels.
#include "platform/host/plugins/call.h"

namespace platform::host::plugins {

namespace {

// Turns a JSON list into bytes and refuses the whole list at the first item that doesn't fit. The
// limit of 255 matters because the narrowing cast would otherwise wrap, turning 256 into 0.
Bytes byte_list(Call& call, const char* name) {
    const auto& value = call.raw(name);
    if (!value.is_array())
        call.refuse(call.wrong(name, "a list of bytes"));
    Bytes bytes;
    bytes.reserve(value.size());
    for (const auto& item : value) {
        auto byte = Call::whole_number(item, 255);
        if (!byte)
            call.refuse(call.wrong(name, "a list of bytes"));
        bytes.push_back(static_cast<std::uint8_t>(*byte));
    }
    return bytes;
}

// Stores a picture under the calling window's label and returns its new resource id. The picture
// is moved all the way, since its pixel buffer can be large.
std::uint32_t keep(Call& call, Picture picture) {
    return call.state.add(call.caller.label(), std::make_shared<Picture>(std::move(picture)));
}

Answer image_new(Call& call) {
    Picture picture;
    double width = call.number("width"), height = call.number("height");
    // The range test is written as a negation so that a value which compares false with everything
    // is refused too. It also comes first, so the conversions to 32 bits run only on values that
    // fit. A width of 2.5 converts to 2, differs from the original and is refused.
    if (!(width >= 1 && height >= 1 && width <= 16384 && height <= 16384) ||
        width != static_cast<std::uint32_t>(width) || height != static_cast<std::uint32_t>(height))
        call.refuse(call.wrong("width", "a whole number from 1 to 16384 (and so must 'height')"));
    picture.width = static_cast<std::uint32_t>(width);
    picture.height = static_cast<std::uint32_t>(height);
    picture.rgba = byte_list(call, "rgba");
    // Four bytes are needed for each pixel, with no padding between rows: a 2 x 3 picture takes
    // exactly 24. Widening the width first makes the whole product a size_t calculation.
    if (picture.rgba.size() != std::size_t{picture.width} * picture.height * 4)
        call.refuse("plugin:image|new: 'rgba' holds " + std::to_string(picture.rgba.size()) +
                    " bytes, a " + std::to_string(picture.width) + " x " +
                    std::to_string(picture.height) + " picture needs " +
                    std::to_string(std::size_t{picture.width} * picture.height * 4));
    return keep(call, std::move(picture));
}
// The bytes come as the list "bytes", or as the call's raw body.
Answer image_from_bytes(Call& call) {
    // A raw body wins: when there is one, the "bytes" argument isn't read at all. Either way these
    // are encoded bytes for the decoder, not pixels as in image_new.
    Bytes bytes = call.body ? *call.body : byte_list(call, "bytes");
    return keep(call, call.checked(call.state.backend.decode_image(bytes)));
}
Answer image_from_path(Call& call) {
    return keep(call, call.checked(call.state.backend.load_image(call.string("path"))));
}

// Finds the picture named by the call's resource id, or refuses. The shared pointer keeps the
// picture alive while the caller reads it, whatever happens to the table.
std::shared_ptr<Picture> image_of(Call& call) {
    std::uint32_t rid = call.rid();
    auto picture = call.state.find<Picture>(rid);
    if (!picture)
        call.refuse("no image with resource id " + std::to_string(rid));
    return picture;
}
Answer image_rgba(Call& call) {
    return image_of(call)->rgba;
}
// The pixel list carries no dimensions, so a page needs this answer to split it into rows of width
// times 4 bytes.
Answer image_size(Call& call) {
    auto picture = image_of(call);
    return nlohmann::json{{"width", picture->width}, {"height", picture->height}};
}

} // namespace

// Lets other commands take a picture in three forms, told apart by the JSON type: an integer is a
// resource id, a string a file path and a list encoded bytes. A number written with a fraction,
// such as 3.0, is none of these and is refused.
Picture picture_argument(Call& call, const char* name) {
    const auto& value = call.raw(name);
    if (value.is_number_integer()) {
        auto picture = call.state.find<Picture>(call.rid(name));
        if (!picture)
            call.refuse("no image with resource id " + value.dump());
        // The caller gets a copy, so closing the image resource later doesn't affect an icon made
        // from it.
        return *picture;
    }
    if (value.is_string())
        return call.checked(call.state.backend.load_image(value.get<std::string>()));
    if (value.is_array())
        return call.checked(call.state.backend.decode_image(byte_list(call, name)));
    // No return follows, so this function relies on refuse not coming back.
    call.refuse(call.wrong(name, "an image resource id, a list of bytes or a file path"));
}

void add_image_bodies(BodyTable& table) {
    table.insert({
        {"plugin:image|from_bytes", image_from_bytes},
        {"plugin:image|from_path", image_from_path},
        {"plugin:image|new", image_new},
        {"plugin:image|rgba", image_rgba},
        {"plugin:image|size", image_size},
    });
}

} // namespace platform::host::plugins
