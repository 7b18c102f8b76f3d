// WebDAV access to one mailbox folder: list (PROPFIND), delete (DELETE) and download (GET) its files.
#pragma once

#include "AsyncHttpIO.h"
#include "DavXmlParse.h"
#include "Log.h"
#include "Text.h"

#include <sys/stat.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace bxdrv {

// The request target of a listed file: its href from the first "/dav" on; none without one.
std::optional<std::string> devicePath(const DavFile& file);

// Whether name names one entry inside a folder: no "/", no NUL, not "." or "..".
bool isSingleName(const std::string& name);

// Fills a WebDAV request without body: the propfind document travels in the field "Body".
void fillDavRequest(bxhttp::TextRequest& req, bxhttp::http::verb method, const std::string& target);

}  // namespace bxdrv

template <class http_io>
class FileManager {
public:
    FileManager(int mailBoxID, std::shared_ptr<http_io> hio)
        : io_net(std::move(hio)), target("/dav/box-" + std::to_string(mailBoxID))
    {
    }

    const std::string& getTarget() const { return target; }

    // Every file of the mailbox folder, in the device's order; empty when the
    // listing failed or could not be read (logged).
    DavFileList getFileList()
    {
        std::string body;
        io_net->template send<bxhttp::http::string_body>(
            [this](bxhttp::TextRequest& req, bxhttp::TextReply&) {
                bxdrv::fillDavRequest(req, bxhttp::http::verb::propfind, target);
            },
            [&body](bxhttp::TextReply& resp) { body = std::move(resp.body()); });
        try {
            return DavXmlParse::parseFileList(body);
        } catch (const std::exception& e) {
            BX_ERROR("unreadable file list: " << e.what());
            return {};
        }
    }

    // Deletes one file on the device; the reply is not evaluated. -1 when no request could be formed.
    int delFile(const DavFile& file)
    {
        const auto path = bxdrv::devicePath(file);
        if (!path) {
            BX_ERROR("file address without /dav: " << bxdrv::fieldText(file.href));
            return -1;
        }
        io_net->template send<bxhttp::http::string_body>(
            [&path](bxhttp::TextRequest& req, bxhttp::TextReply&) {
                bxdrv::fillDavRequest(req, bxhttp::http::verb::delete_, *path);
            },
            [](bxhttp::TextReply&) {});
        return 0;
    }

    // Deletes every listed file, one request each; a failed delete does not stop the next.
    void delAll()
    {
        for (const DavFile& file : getFileList())
            delFile(file);
    }

    // Downloads file into its localHref as the body arrives. The pair is the
    // reply's status and whether the whole reply arrived with status 200.
    std::pair<unsigned, bool> saveFile(const DavFile& file)
    {
        const auto path = bxdrv::devicePath(file);
        if (!path) {
            BX_ERROR("file address without /dav: " << bxdrv::fieldText(file.href));
            return {0, false};
        }
        // The local file is made before anything is sent: a download with nowhere to go is not asked for.
        bxhttp::http::file_body::value_type local;
        bxhttp::error_code openError;
        local.open(bxdrv::fieldText(file.localHref).c_str(), boost::beast::file_mode::write, openError);
        if (openError) {
            BX_ERROR("cannot write " << bxdrv::fieldText(file.localHref) << ": " << openError.message());
            return {0, false};
        }
        unsigned status = 0;
        const bxhttp::error_code ec = io_net->template send<bxhttp::http::file_body>(
            [&](bxhttp::TextRequest& req, bxhttp::FileReply& resp) {
                req.method(bxhttp::http::verb::get);
                req.target(*path);
                resp.body() = std::move(local);
            },
            [&status](bxhttp::FileReply& resp) { status = resp.result_int(); });
        if (ec) {
            std::cout << ec.message() << '\n';
            std::cout.flush();
        }
        return {status, !ec && status == 200};
    }

    // Downloads file to url: into the folder url names (its name then
    // filename "." content subtype, appended without separator), or to the
    // path url itself. The local path goes to localHref. True when the whole
    // file arrived with status 200.
    bool saveFile(std::string url, DavFile& file)
    {
        std::string local = url;
        struct stat st {};
        if (::stat(url.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            const std::string type = bxdrv::fieldText(file.contentType);
            const std::size_t slash = type.find('/');
            const std::string name =
                bxdrv::fieldText(file.filename) + "." + (slash == std::string::npos ? type : type.substr(slash + 1));
            if (!bxdrv::isSingleName(name)) {
                BX_ERROR("file name would leave the destination folder: " << name);
                return false;
            }
            local = url + name;
        }
        if (local.size() >= sizeof file.localHref) {
            BX_ERROR("local path too long: " << local);
            return false;
        }
        bxdrv::copyText(file.localHref, local);
        const auto result = saveFile(static_cast<const DavFile&>(file));
        return result.second && result.first == 200;
    }

private:
    std::shared_ptr<http_io> io_net;
    std::string target;
};
