<?php
// The site web API of the login client, under both service categories:
//   /{webcast,training}/site/accessInfo              room-number lookup (live)
//   /{webcast,training}/site/loginInfo               old live login
//   /{webcast,training}/site/loginInfoEnhanced       enhanced live login
//   /{webcast,training}/site/loginInfoEnhancedByPhone  login with an SMS code
//   /{webcast,training}/site/sms                     asks for an SMS code
//   /{webcast,training}/site/accessVodInfo           room-number lookup (recording)
//   /{webcast,training}/site/loginVod                old recording login
//   /{webcast,training}/site/loginVodEnhanced        enhanced recording login
// Each answers a plain success by default; tests script the JSON answer per
// path with SiteEmulator::SetAnswer and read the request as PHP parsed it
// ($_POST under "post", the User-Agent under "userAgent").

$qvWebAccessDefaults = [
    'site/accessInfo' => ['result' => 1, 'ipad' => true, 'webcastId' => 'w-from-lookup'],
    'site/loginInfo' => ['result' => 1],
    'site/loginInfoEnhanced' => ['result' => 1],
    'site/loginInfoEnhancedByPhone' => ['result' => 1],
    'site/sms' => ['code' => 0],
    'site/accessVodInfo' => ['result' => 1, 'vodId' => 'v-from-lookup'],
    'site/loginVod' => ['result' => 1],
    'site/loginVodEnhanced' => ['result' => 1],
];
foreach (['webcast', 'training'] as $qvCategory) {
    foreach ($qvWebAccessDefaults as $qvPath => $qvAnswer) {
        $ROUTES["/$qvCategory/$qvPath"] = function ($req) use ($qvAnswer) {
            return [200, 'application/json', json_encode($qvAnswer)];
        };
    }
}
