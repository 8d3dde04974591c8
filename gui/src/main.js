import { createApp } from 'vue'

import Home from './pages/home/index.vue'

createApp(Home).mount('#app')
