// The book-video list route of the local site.
#include "tools/olvar-site/Site.h"
#include "tools/olvar-site/SiteForm.h"

#include <httplib.h>

namespace olvar::site {

void Site::ServeBookList(const httplib::Request& req, httplib::Response& res)
{
    FormParams p = ParseForm(QueryOf(req.target));
    if (p["table"] != "video_files") {
        res.status = 400;
        res.set_content("ERROR bjson.php lists table=video_files only", "text/plain");
        return;
    }
    ServeFind(req, res, true);
}

}  // namespace olvar::site
