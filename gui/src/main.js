import { createPinia } from 'pinia'
import { createApp } from 'vue'

import App from './App.vue'
import { openEvents } from './api/bridge.js'
import { i18n } from './locales/index.js'
import router from './router/index.js'
import './styles/global.css'

openEvents()
createApp(App).use(createPinia()).use(i18n).use(router).mount('#app')
