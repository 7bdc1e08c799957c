<?php
// Diagnosis upload and the site's clientDiagnosis notice.

// The upload server answers where it stored the file.
$ROUTES['/traupload'] = function ($req) {
    if (count($req['files']) !== 1 || $req['files'][0]['error'] !== UPLOAD_ERR_OK) {
        return [400, 'text/plain', 'expected one file'];
    }
    return [200, 'text/plain', '/diagnosis/files/' . basename($req['files'][0]['name'])];
};

$ROUTES['/clientapi/apichannel'] = function ($req) {
    return [200, 'text/xml', '<?xml version="1.0" encoding="UTF-8"?><response><result>ok</result></response>'];
};
